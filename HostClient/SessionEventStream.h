#pragma once
// The session's events for the application, in order, keeping the newest
// 32 undelivered ones: when the consumer lags, older events are dropped.
// Events may be yielded from any thread (decoded video arrives on the
// decoder's); one consumer awaits them on its own queue.

#include <asio/awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>

#include "Base/OnceCompletion.h"
#include "RemoteCore/RemoteSessionEvent.h"

namespace tarnwick {

class SessionEventStream {
 public:
  static constexpr std::size_t capacity = 32;

  // Ignored once the stream has finished.
  void yield(RemoteSessionEvent event);
  // Events still buffered are delivered; then the stream ends.
  void finish();
  // The next event, or none once the stream has ended.
  asio::awaitable<std::optional<RemoteSessionEvent>> next();

 private:
  std::mutex mutex_;
  std::deque<RemoteSessionEvent> events_;    // guarded by mutex_
  bool finished_ = false;                    // guarded by mutex_
  std::optional<OnceCompletion<>> arrived_;  // guarded by mutex_; set while the consumer waits
};

}  // namespace tarnwick
