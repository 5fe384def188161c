#pragma once
// A serial queue: tasks run one at a time, in the order they were posted,
// on whatever thread or loop backs the queue. Implementations:
//   StrandQueue  - an Asio strand over an io_context (network work)
//   ThreadQueue  - a dedicated thread (capture, audio control, files)
//   ManualQueue  - driven by a test with a ManualClock (virtual time)
//   the application's main loop (Qt) provides its own implementation when
//   the user interface exists; main-thread code only ever sees this interface.
//
// Destroying a queue discards every task that has not started, waits for the
// running one, and no task posted before or after runs later.

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "Base/Clock.h"
#include "Base/UniqueFunction.h"

namespace tarnwick {

// Handle to a delayed task. cancel() prevents the task from running if it has
// not started yet; it is safe from any thread and after the queue is gone.
class DelayedTask {
 public:
  DelayedTask() = default;
  explicit DelayedTask(std::shared_ptr<void> state, void (*cancel)(void*))
      : state_(std::move(state)), cancel_(cancel) {}
  void cancel() const {
    if (state_ && cancel_) cancel_(state_.get());
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<void> state_;
  void (*cancel_)(void*) = nullptr;
};

class SerialQueue;

// A handle to a queue that stays valid after the queue is destroyed. Code that
// may outlive the queue (coroutine executors, completion callbacks) posts
// through it; once the queue has retired, such posts are dropped.
class QueueAnchor {
 public:
  explicit QueueAnchor(SerialQueue& queue) : queue_(&queue) {}
  QueueAnchor(const QueueAnchor&) = delete;
  QueueAnchor& operator=(const QueueAnchor&) = delete;

  // Posts the task if the queue still exists, else destroys it. Returns whether it was posted.
  bool post(UniqueFunction<void()> task);
  // After this no post reaches the queue; waits for posts in progress. Idempotent.
  void retire();

 private:
  std::shared_mutex mutex_;
  SerialQueue* queue_;  // guarded by mutex_; null once retired
};

class SerialQueue {
 public:
  using Task = UniqueFunction<void()>;

  SerialQueue() : anchor_(std::make_shared<QueueAnchor>(*this)) {}
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  virtual ~SerialQueue() { retire(); }

  // Runs the task after every task posted before it.
  virtual void post(Task task) = 0;
  // Runs the task once `delay` has passed on this queue's clock.
  virtual DelayedTask postAfter(Duration delay, Task task) = 0;
  // True while the calling code runs as one of this queue's tasks.
  virtual bool isCurrent() const = 0;
  // The clock by which postAfter measures time.
  virtual const Clock& clock() const = 0;
  // A label such as "RemoteCore.MessageChannel", for logs and thread names.
  virtual const std::string& label() const = 0;

  // Shared handle for code that may outlive this queue.
  const std::shared_ptr<QueueAnchor>& anchor() const { return anchor_; }

 protected:
  // Every implementation calls this first in its destructor, before anything
  // a task may use is torn down.
  void retire() { anchor_->retire(); }

 private:
  std::shared_ptr<QueueAnchor> anchor_;
};

}  // namespace tarnwick
