/*
 * Connects Asio coroutines to serial queues: each awaitable receives the suspended coroutine as a
 * handler and resumes it through a task on a queue. hopTo changes the queue recorded in the
 * handler's executor, while sleepFor reads it and lets a timer and a cancellation compete for the
 * handler.
 */
#include "Base/Coroutines.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>

#include "Base/QueueExecutor.h"

namespace tarnwick {

namespace {
template <typename Handler>
QueueExecutor queueExecutorOfHandler(const Handler& handler) {
  return queueExecutorOf(asio::get_associated_executor(handler));
}
}  // namespace

asio::awaitable<void> hopTo(SerialQueue& queue) {
  auto initiate = [&queue](auto handler) {
    // Must precede the post, which moves the handler away and may let the next step start on
    // another thread.
    queueExecutorOfHandler(handler).moveTo(queue);
    // Runs on `queue`, which is now the coroutine's location, so the handler
    // is invoked directly.
    queue.anchor()->post([handler = std::move(handler)]() mutable { std::move(handler)(); });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
}

asio::awaitable<SleepResult> sleepFor(Duration duration) {
  struct Sleep {
    std::mutex mutex;
    UniqueFunction<void(SleepResult)> handler;  // guarded by mutex; taken by whoever ends the sleep
    DelayedTask timer;
    UniqueFunction<void(SleepResult)> take() {
      std::lock_guard lock(mutex);
      // The first caller gets the handler and later ones an empty function, so the coroutine
      // resumes once.
      return std::move(handler);
    }
  };
  auto initiate = [duration](auto handler) {
    SerialQueue& queue = queueExecutorOfHandler(handler).queue();
    // Read before the handler is moved into the sleep.
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto sleep = std::make_shared<Sleep>();
    sleep->handler = std::move(handler);
    if (slot.is_connected()) {
      // Cancellation is emitted on the queue the coroutine is on: this one.
      slot.assign([weak = std::weak_ptr(sleep), anchor = queue.anchor()](asio::cancellation_type) {
        auto locked = weak.lock();
        if (!locked) return;
        auto ended = locked->take();
        if (!ended) return;
        locked->timer.cancel();
        // Posted, so the coroutine does not resume inside the cancel call.
        anchor->post([ended = std::move(ended)]() mutable { ended(SleepResult::cancelled); });
      });
    }
    // This capture keeps the sleep alive; the cancellation callback holds it only weakly.
    sleep->timer = queue.postAfter(duration, [sleep] {
      if (auto ended = sleep->take()) ended(SleepResult::elapsed);
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(SleepResult)>(initiate, asio::use_awaitable);
}

}  // namespace tarnwick
