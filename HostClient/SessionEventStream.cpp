/*
 * Hands events to a single consumer through a deque and a one-shot completion, both under one
 * mutex. next() parks on the completion when the deque is empty; yield() and finish() take it out
 * under the lock and complete it after unlocking.
 */
#include "HostClient/SessionEventStream.h"

namespace tarnwick {

void SessionEventStream::yield(RemoteSessionEvent event) {
  std::optional<OnceCompletion<>> wake;
  {
    std::lock_guard guard(mutex_);
    if (finished_) return;
    if (events_.size() == capacity) events_.pop_front();
    events_.push_back(std::move(event));
    wake.swap(arrived_);
  }
  if (wake) wake->complete();
}

void SessionEventStream::finish() {
  std::optional<OnceCompletion<>> wake;
  {
    std::lock_guard guard(mutex_);
    finished_ = true;
    wake.swap(arrived_);
  }
  if (wake) wake->complete();
}

asio::awaitable<std::optional<RemoteSessionEvent>> SessionEventStream::next() {
  for (;;) {
    OnceCompletion<> arrived;
    {
      std::lock_guard guard(mutex_);
      if (!events_.empty()) {
        RemoteSessionEvent event = std::move(events_.front());
        events_.pop_front();
        co_return event;
      }
      if (finished_) co_return std::nullopt;
      // Stored under the same lock as the empty check, so an event arriving before the wait below
      // still wakes it.
      arrived_ = arrived;
    }
    co_await arrived.wait();
  }
}

}  // namespace tarnwick
