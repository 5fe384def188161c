#pragma once
// The state of an object that changes state on its own threads (a socket
// connection, a listener) and reports every change to a handler on the queue
// it was started on, through the queue's anchor: reports made before start or
// without a handler are recorded only; a report reaching a queue that is gone
// is dropped. Once the state is `cancelled` it no longer changes. Safe from
// any thread; handlers run without the lock held.
//
// State is a value type with `kind` of an enum holding `setup` and `cancelled`.

#include <memory>
#include <mutex>

#include "Base/SerialQueue.h"
#include "Base/UniqueFunction.h"

namespace tarnwick {

template <class State>
class ReportedState {
 public:
  using Handler = UniqueFunction<void(const State&)>;

  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::make_shared<Handler>(std::move(handler));
  }

  // Reports go to `queue` from now on. False when already started, or when
  // the state has left setup (the object was cancelled first).
  bool start(SerialQueue& queue) {
    std::lock_guard lock(mutex_);
    if (anchor_ || state_.kind != State::Kind::setup) return false;
    anchor_ = queue.anchor();
    return true;
  }

  // The queue's anchor once started, else null.
  std::shared_ptr<QueueAnchor> anchor() const {
    std::lock_guard lock(mutex_);
    return anchor_;
  }

  State current() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

  bool isCancelled() const {
    std::lock_guard lock(mutex_);
    return state_.kind == State::Kind::cancelled;
  }

  // Records `next` and posts it to the handler, unless already cancelled.
  void report(State next) {
    std::shared_ptr<QueueAnchor> anchor;
    std::shared_ptr<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      if (state_.kind == State::Kind::cancelled) return;
      state_ = next;
      anchor = anchor_;
      handler = handler_;
    }
    if (anchor && handler) anchor->post([handler, next = std::move(next)] { (*handler)(next); });
  }

 private:
  mutable std::mutex mutex_;
  State state_{};
  std::shared_ptr<QueueAnchor> anchor_;  // guarded by mutex_; set by start
  std::shared_ptr<Handler> handler_;     // guarded by mutex_
};

}  // namespace tarnwick
