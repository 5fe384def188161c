/*
 * Rethrows a stored exception to learn its type, then matches it against a channel error or takes
 * its text. Callers must pass a non-null pointer, since rethrowing a null one is undefined.
 */
#pragma once
// How a connection tells its errors apart and words them (the connection's
// own sources only).

#include <exception>
#include <string>

#include "Base/Error.h"
#include "RemoteCore/ChannelError.h"

namespace tarnwick::connection_errors {

inline bool isClosed(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Failure<ChannelError>& failure) {
    return failure.value().kind() == ChannelError::Case::closed;
  } catch (...) {
    return false;
  }
}

inline bool isAuthenticationFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Failure<ChannelError>& failure) {
    return failure.value().kind() == ChannelError::Case::authenticationFailed;
  } catch (...) {
    return false;
  }
}

// Something thrown that is not a std::exception, such as a bare enum value, gets the fixed
// sentence.
inline std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred";
  }
}

}  // namespace tarnwick::connection_errors
