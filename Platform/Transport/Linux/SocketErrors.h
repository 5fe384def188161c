#pragma once
// Turns Asio's error codes into transport errors: system errors keep their
// POSIX number (callers match them by name), the end of the stream is told
// apart, and everything else (name resolution, Asio's own) is "other".

#include <system_error>

#include "Platform/Transport/TransportError.h"

namespace tarnwick {

bool isEndOfStream(const std::error_code& ec);
TransportError transportErrorOf(const std::error_code& ec);
TransportError resolutionError(const std::error_code& ec);

}  // namespace tarnwick
