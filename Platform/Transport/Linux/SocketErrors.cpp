/*
 * Sorts error codes by category before number, because a value only means an errno within the
 * system and generic categories.
 */
#include "Platform/Transport/Linux/SocketErrors.h"

#include <asio/error.hpp>

namespace tarnwick {

bool isEndOfStream(const std::error_code& ec) { return ec == asio::error::eof; }

TransportError transportErrorOf(const std::error_code& ec) {
  if (ec.category() == asio::error::get_system_category() || ec.category() == std::system_category() ||
      ec.category() == std::generic_category()) {
    return TransportError::posix(ec.value());
  }
  // The end of the stream is a code of Asio's own with no errno, so ECONNRESET is supplied here
  // for callers that match on POSIX numbers.
  if (isEndOfStream(ec)) return TransportError::posix(ECONNRESET, "The connection was closed by the peer");
  return TransportError::other(ec.message());
}

TransportError resolutionError(const std::error_code& ec) {
  if (ec.category() == asio::error::get_system_category()) return TransportError::posix(ec.value());
  return TransportError::other("The host name couldn't be resolved: " + ec.message());
}

}  // namespace tarnwick
