#include "Platform/Transport/TransportError.h"

#include <cstring>

namespace tarnwick {

TransportError TransportError::posix(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, possibly not in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return {Domain::posix, code, text};
}

}  // namespace tarnwick
