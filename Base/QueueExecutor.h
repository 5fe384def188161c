#pragma once
// An Asio executor over a SerialQueue, so coroutines run their steps as the
// queue's tasks:
//
//   asio::co_spawn(QueueExecutor(queue), flow(), asio::detached);
//
// Each QueueExecutor made from a queue has its own location, which copies
// share: hopTo() moves the location, so every later step of that coroutine
// (and every completion delivered through its executor) runs on the new
// queue. Spawn children with spawn() or a fresh QueueExecutor, not with the
// parent's executor, if they may hop on their own.
//
// Work posted to a queue that no longer exists is dropped (the coroutine
// frame is destroyed, never resumed).

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <memory>
#include <mutex>

#include "Base/SerialQueue.h"

namespace tarnwick {

class QueueExecutor {
 public:
  explicit QueueExecutor(SerialQueue& queue);

  // The queue the coroutine is on now (valid only while that queue exists).
  SerialQueue& queue() const;
  // The anchor of the queue the coroutine is on now.
  std::shared_ptr<QueueAnchor> anchor() const;
  // Moves the location: later work goes to `queue`. Used by hopTo().
  void moveTo(SerialQueue& queue) const;

  static asio::execution_context& query(asio::execution::context_t) noexcept;
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  QueueExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  QueueExecutor prefer(asio::execution::blocking_t::possibly_t) const noexcept { return *this; }
  QueueExecutor prefer(asio::execution::outstanding_work_t::tracked_t) const noexcept { return *this; }
  QueueExecutor prefer(asio::execution::outstanding_work_t::untracked_t) const noexcept { return *this; }
  QueueExecutor prefer(asio::execution::relationship_t::fork_t) const noexcept { return *this; }
  QueueExecutor prefer(asio::execution::relationship_t::continuation_t) const noexcept { return *this; }

  template <typename F>
  void execute(F&& f) const {
    anchor()->post(SerialQueue::Task(std::forward<F>(f)));
  }

  friend bool operator==(const QueueExecutor& a, const QueueExecutor& b) noexcept { return a.location_ == b.location_; }
  friend bool operator!=(const QueueExecutor& a, const QueueExecutor& b) noexcept { return !(a == b); }

 private:
  struct Location {
    mutable std::mutex mutex;
    std::shared_ptr<QueueAnchor> anchor;  // guarded by mutex
    SerialQueue* queue;                   // guarded by mutex
  };
  std::shared_ptr<Location> location_;
};

// The QueueExecutor inside a coroutine's executor; throws std::logic_error
// when the coroutine was not spawned on a QueueExecutor.
QueueExecutor queueExecutorOf(const asio::any_io_executor& executor);

}  // namespace tarnwick
