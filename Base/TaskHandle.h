#pragma once
// Spawning a coroutine on a queue, with a handle to cancel it and to await or
// observe its end:
//
//   TaskHandle<int> task = spawn(queue, work());
//   task.cancel();                 // from any thread
//   int n = co_await task.wait();  // from any coroutine on a QueueExecutor
//
// cancel() delivers Asio terminal cancellation on whichever queue the task is
// on at the time, so the operation it awaits ends early (a sleep reports
// SleepResult::cancelled, a OnceCompletion wait and Asio's own operations
// throw operation_aborted); as usual in Asio, the task's later co_awaits then
// throw operation_aborted unless it turns throw_if_cancelled off. A task whose
// queue is destroyed before it ends counts as ended with operation_aborted.
// T must be copyable.

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <memory>
#include <optional>
#include <type_traits>

#include "Base/OnceCompletion.h"
#include "Base/QueueExecutor.h"

namespace tarnwick {

namespace detail {
struct SpawnState {
  explicit SpawnState(SerialQueue& queue, std::shared_ptr<CompletionState> done)
      : executor(queue), completion(std::move(done)) {}
  QueueExecutor executor;
  std::shared_ptr<CompletionState> completion;
  asio::cancellation_signal signal;  // emitted only on the task's current queue
};
// Emits terminal cancellation on the task's current queue unless it has ended.
void requestCancel(const std::shared_ptr<SpawnState>& state);
// Makes the error a task ends with when its queue drops it.
std::exception_ptr abandonedError();
}  // namespace detail

template <typename T = void>
class TaskHandle {
 public:
  TaskHandle() = default;

  void cancel() const {
    if (spawn_) detail::requestCancel(spawn_);
  }
  bool isDone() const { return completion_.isDone(); }
  // The task's value, or rethrows what it threw. Throws std::logic_error before it ends.
  T result() const { return completion_.get(); }
  // Waits for the task to end and returns its value or rethrows. If the
  // awaiting coroutine is cancelled, the task is cancelled too and still
  // awaited, so it never outlives its waiter.
  asio::awaitable<T> wait() const {
    return OnceCompletion<T>::waitOn(completion_.state_, [spawn = spawn_] { detail::requestCancel(spawn); });
  }
  const OnceCompletion<T>& completion() const { return completion_; }

 private:
  template <typename U>
  friend TaskHandle<U> spawn(SerialQueue& queue, asio::awaitable<U> task);

  explicit TaskHandle(SerialQueue& queue) : spawn_(std::make_shared<detail::SpawnState>(queue, completion_.state_)) {}

  // The co_spawn completion handler; completes the handle exactly once, also
  // when the coroutine is destroyed unfinished.
  //
  // It also keeps the task's SpawnState, whose cancellation signal holds the
  // cancellation state of the running coroutine, alive for as long as Asio
  // keeps any copy of the handler: Asio moves the handler out to call it but
  // destroys the moved-from one only with the coroutine's last frame, so
  // copies share ownership instead of passing it on. Dropping the TaskHandle
  // while the task runs is then safe.
  struct Finisher {
    OnceCompletion<T> completion;
    std::shared_ptr<detail::SpawnState> keepAlive;
    bool armed = true;
    Finisher(OnceCompletion<T> c, std::shared_ptr<detail::SpawnState> state)
        : completion(std::move(c)), keepAlive(std::move(state)) {}
    Finisher(Finisher&& other) noexcept
        : completion(other.completion), keepAlive(other.keepAlive), armed(std::exchange(other.armed, false)) {}
    Finisher& operator=(Finisher&&) = delete;
    ~Finisher() {
      if (armed) completion.fail(detail::abandonedError());
    }
    template <typename... V>
    void operator()(std::exception_ptr error, V&&... value) {
      armed = false;
      if (error) {
        completion.fail(std::move(error));
      } else if constexpr (std::is_void_v<T> || sizeof...(V) > 0) {
        completion.complete(std::forward<V>(value)...);
      } else {
        completion.fail(detail::abandonedError());
      }
    }
  };

  OnceCompletion<T> completion_;
  std::shared_ptr<detail::SpawnState> spawn_;
};

namespace detail {
template <typename T>
asio::awaitable<std::optional<T>> wrappedInOptional(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}
// Hands the value of a wrapped task to the handler that expects it bare.
template <typename Inner>
struct UnwrapOptional {
  Inner inner;
  template <typename U>
  void operator()(std::exception_ptr error, std::optional<U> value) {
    if (error || !value) {
      inner(error ? std::move(error) : abandonedError());
    } else {
      inner(std::exception_ptr(), std::move(*value));
    }
  }
};
}  // namespace detail

// Starts `task` on `queue` (its first step runs as a task posted now).
template <typename T>
TaskHandle<T> spawn(SerialQueue& queue, asio::awaitable<T> task) {
  TaskHandle<T> handle(queue);
  using Finisher = typename TaskHandle<T>::Finisher;
  Finisher finisher(handle.completion_, handle.spawn_);
  if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
    asio::co_spawn(handle.spawn_->executor, std::move(task),
                   asio::bind_cancellation_slot(handle.spawn_->signal.slot(), std::move(finisher)));
  } else {
    // Asio hands its completion handler a default-constructed value on the
    // error path, so a value type without one travels in an optional.
    asio::co_spawn(handle.spawn_->executor, detail::wrappedInOptional(std::move(task)),
                   asio::bind_cancellation_slot(handle.spawn_->signal.slot(),
                                                detail::UnwrapOptional<Finisher>{std::move(finisher)}));
  }
  return handle;
}

}  // namespace tarnwick
