#pragma once
// A time limit for an awaitable, measured on the current queue's clock:
//
//   try { auto reply = co_await withTimeout(seconds(12), channel.start()); }
//   catch (const Failure<TimeLimitExceeded>&) { ... }
//
// The operation runs as its own task on the current queue. When the limit
// passes before it ends, the operation is cancelled and awaited, and
// withTimeout throws Failure<TimeLimitExceeded> whatever the operation then
// delivered (distinct from cancellation of the caller, which is rethrown as
// it came).

#include <memory>
#include <string>
#include <type_traits>

#include "Base/Error.h"
#include "Base/TaskHandle.h"

namespace tarnwick {

struct TimeLimitExceeded {
  Duration limit{};
  std::string description() const { return "The operation did not finish in time."; }
  bool operator==(const TimeLimitExceeded&) const = default;
};

template <typename T>
asio::awaitable<T> withTimeout(Duration limit, asio::awaitable<T> operation) {
  SerialQueue& queue = queueExecutorOf(co_await asio::this_coro::executor).queue();
  TaskHandle<T> task = spawn(queue, std::move(operation));
  auto expired = std::make_shared<bool>(false);  // touched only on `queue`
  struct StopTimer {
    DelayedTask timer;
    ~StopTimer() { timer.cancel(); }
  } stop{queue.postAfter(limit, [task, expired] {
    if (task.isDone()) return;
    *expired = true;
    task.cancel();
  })};
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task.wait();
    } else {
      T value = co_await task.wait();
      if (!*expired) co_return value;
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (*expired) raise(TimeLimitExceeded{limit});
  if constexpr (std::is_void_v<T>) {
    if (error) std::rethrow_exception(error);
  } else {
    std::rethrow_exception(error);  // without an error the value was returned above
  }
}

}  // namespace tarnwick
