#pragma once
// Queue-aware awaitables for coroutines spawned on a QueueExecutor (see
// QueueExecutor.h and TaskHandle.h).

#include <asio/awaitable.hpp>

#include "Base/Clock.h"
#include "Base/SerialQueue.h"

namespace tarnwick {

// Continues the coroutine on `queue`: this step ends here and the next runs
// as a task of `queue`, as do all later steps until the next hop.
asio::awaitable<void> hopTo(SerialQueue& queue);

enum class SleepResult { elapsed, cancelled };

// Sleeps for `duration` on the current queue's clock (virtual time on a
// ManualQueue). A sleep cancelled while waiting ends early and returns
// SleepResult::cancelled rather than throwing, for callers to whom a cancelled
// sleep counts as done; note that Asio then makes the coroutine's next
// co_await throw operation_aborted unless throw_if_cancelled is off.
asio::awaitable<SleepResult> sleepFor(Duration duration);

}  // namespace tarnwick
