#include "Base/StrandQueue.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>

#include "Base/TaskSchedule.h"

namespace tarnwick {

// Shared with the handlers on the strand, which may run after the queue is
// gone; the timer is touched only on the strand.
struct StrandQueue::State : std::enable_shared_from_this<State> {
  explicit State(asio::io_context& context) : strand(asio::make_strand(context)), timer(strand) {}

  // Asks for a drain on the strand unless one is already pending.
  void wake() {
    if (drainPending.exchange(true)) return;
    asio::post(strand, [self = shared_from_this()] { self->drain(); });
  }

  // On the strand: runs the ready tasks (a bounded batch, so other handlers
  // on the io_context get their turn), then arms the timer for the next due task.
  void drain() {
    drainPending = false;
    constexpr int batch = 64;
    for (int i = 0; i < batch; ++i) {
      if (!schedule->runNext(std::chrono::steady_clock::now())) {
        arm();
        return;
      }
    }
    wake();
  }

  void arm() {
    auto due = schedule->nextDue();
    if (!due || (armed && *due == armedAt)) return;
    armed = true;
    armedAt = *due;
    timer.expires_at(*due);
    timer.async_wait([self = shared_from_this()](std::error_code error) {
      if (error) return;  // re-armed or stopped
      self->armed = false;
      self->drain();
    });
  }

  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  bool armed = false;
  TimePoint armedAt;
  std::atomic<bool> drainPending{false};
  std::shared_ptr<TaskSchedule> schedule;
};

StrandQueue::StrandQueue(asio::io_context& context, std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>(context)) {
  state_->schedule = std::make_shared<TaskSchedule>(*this, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->wake();
  });
}

StrandQueue::~StrandQueue() {
  retire();
  state_->schedule->close();
  // Cancel the timer so that the io_context does not wait for it.
  asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

void StrandQueue::post(Task task) { state_->schedule->post(std::move(task)); }

DelayedTask StrandQueue::postAfter(Duration delay, Task task) {
  return state_->schedule->postAt(std::chrono::steady_clock::now() + delay, std::move(task));
}

bool StrandQueue::isCurrent() const { return TaskSchedule::current() == this; }

}  // namespace tarnwick
