#pragma once
// A result that is set once: several parties may try to complete it (a reply,
// a timer, a failure), the first decides and the others are ignored. Copies
// share the result; everything is safe from any thread. A coroutine awaits it
// with `co_await completion.wait()`, which resumes it on its own queue and
// returns the value or rethrows the failure; a wait whose coroutine is
// cancelled ends by throwing asio::system_error(operation_aborted) and leaves
// the completion untouched. T must be copyable (every waiter gets a copy).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Base/UniqueFunction.h"

namespace tarnwick {

template <typename T>
class TaskHandle;

namespace detail {

struct CompletionState {
  using Waiter = UniqueFunction<void(std::error_code)>;

  // Runs `store` and wakes the waiters if nobody finished first.
  template <typename Store>
  bool finish(Store&& store) {
    std::vector<std::pair<std::uint64_t, Waiter>> woken;
    {
      std::lock_guard lock(mutex);
      if (done) return false;
      store();
      done = true;
      woken.swap(waiters);
    }
    for (auto& waiter : woken) waiter.second(std::error_code());
    return true;
  }
  bool isDone() const {
    std::lock_guard lock(mutex);
    return done;
  }

  mutable std::mutex mutex;
  bool done = false;  // guarded by mutex; the fields below it too
  std::exception_ptr error;
  std::uint64_t lastWaiter = 0;
  std::vector<std::pair<std::uint64_t, Waiter>> waiters;
};

// Waits until `state` is done. If the awaiting coroutine is cancelled: without
// `onCancel` the wait throws operation_aborted; with it, `onCancel` runs and
// the wait goes on.
asio::awaitable<void> awaitCompletion(std::shared_ptr<CompletionState> state, UniqueFunction<void()> onCancel);

}  // namespace detail

template <typename T = void>
class OnceCompletion {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct State : detail::CompletionState {
    std::optional<Stored> value;  // guarded by mutex
  };

 public:
  OnceCompletion() : state_(std::make_shared<State>()) {}

  // Each returns true if this call decided the result.
  bool complete() requires std::is_void_v<T> {
    return state_->finish([&] { state_->value.emplace(); });
  }
  template <typename U>
  requires(!std::is_void_v<T> && std::is_constructible_v<Stored, U&&>) bool complete(U&& value) {
    return state_->finish([&] { state_->value.emplace(std::forward<U>(value)); });
  }
  bool fail(std::exception_ptr error) {
    return state_->finish([&] { state_->error = std::move(error); });
  }

  bool isDone() const { return state_->isDone(); }

  // The value, or rethrows the failure. Throws std::logic_error before it is done.
  T get() const { return get(*state_); }

  asio::awaitable<T> wait() const { return waitOn(state_); }

 private:
  template <typename>
  friend class TaskHandle;

  static T get(const State& state) {
    std::lock_guard lock(state.mutex);
    if (!state.done) throw std::logic_error("the completion is not done yet");
    if (state.error) std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>) return *state.value;
  }
  static asio::awaitable<T> waitOn(std::shared_ptr<State> state, UniqueFunction<void()> onCancel = {}) {
    co_await detail::awaitCompletion(state, std::move(onCancel));
    co_return get(*state);
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarnwick
