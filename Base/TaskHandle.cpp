#include "Base/TaskHandle.h"

#include <asio/error.hpp>
#include <system_error>

namespace tarnwick::detail {

void requestCancel(const std::shared_ptr<SpawnState>& state) {
  auto anchor = state->executor.anchor();
  anchor->post([state, anchor] {
    // The task may have hopped since this was posted: follow it.
    if (state->executor.anchor() != anchor) return requestCancel(state);
    if (!state->completion->isDone()) state->signal.emit(asio::cancellation_type::terminal);
  });
}

std::exception_ptr abandonedError() {
  return std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
}

}  // namespace tarnwick::detail
