/*
 * Suspends a coroutine until a CompletionState is done, by storing its handler as a numbered
 * waiter for finish() to call. Completion and cancellation may race; whichever takes the waiter
 * off the list under the mutex resumes the coroutine.
 */
#include "Base/OnceCompletion.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace tarnwick::detail {

asio::awaitable<void> awaitCompletion(std::shared_ptr<CompletionState> state, UniqueFunction<void()> onCancel) {
  auto initiate = [state = std::move(state), onCancel = std::move(onCancel)](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler);
    // Resumes the coroutine through its own executor, whichever thread completes.
    CompletionState::Waiter waiter = [executor, handler = std::move(handler)](std::error_code error) mutable {
      asio::post(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
    };
    std::uint64_t id;
    {
      std::unique_lock lock(state->mutex);
      if (state->done) {
        // finish() will not read the list again, so the waiter is called here, after unlocking,
        // and still resumes through a post.
        lock.unlock();
        waiter(std::error_code());
        return;
      }
      id = ++state->lastWaiter;
      state->waiters.emplace_back(id, std::move(waiter));
    }
    if (!slot.is_connected()) return;
    // The weak pointer keeps this cancellation handler from extending the state's life.
    slot.assign([weak = std::weak_ptr(state), id, onCancel = std::move(onCancel)](asio::cancellation_type) mutable {
      // The waiter stays listed, so the coroutine still resumes only through finish().
      if (onCancel) return onCancel();
      auto locked = weak.lock();
      if (!locked) return;
      CompletionState::Waiter removed;
      {
        std::lock_guard lock(locked->mutex);
        for (auto it = locked->waiters.begin(); it != locked->waiters.end(); ++it) {
          if (it->first == id) {
            removed = std::move(it->second);
            locked->waiters.erase(it);
            break;
          }
        }
      }
      // Empty when finish() has already swapped the list out, so the coroutine is not resumed
      // twice.
      if (removed) removed(asio::error::operation_aborted);
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(std::move(initiate),
                                                                                     asio::use_awaitable);
}

}  // namespace tarnwick::detail
