#pragma once
// The system's text for an errno value, safe to call from any thread
// (strerror shares one buffer between threads; strerror_r does not).

#include <cstring>
#include <string>

namespace tarnwick {

inline std::string errnoText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which need not be in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

}  // namespace tarnwick
