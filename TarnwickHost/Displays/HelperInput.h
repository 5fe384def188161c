#pragma once
// The write side of a helper's command stream, shared by the display's
// operations and its close-input closure; writes and the close never overlap.
// The descriptor is a stream socket (a pipe would raise SIGPIPE on a write
// after the helper has gone).

#include <mutex>
#include <string_view>

#include "Base/UniqueFd.h"

namespace tarnwick {

class HelperInput {
 public:
  explicit HelperInput(UniqueFd fd) : fd_(std::move(fd)) {}
  // Writes the whole line; false once closed or on a write error.
  bool write(std::string_view line);
  void close();
  // Ends only the writing direction of a socket; the reading one stays.
  void shutdownWriting();

 private:
  std::mutex mutex_;
  UniqueFd fd_;  // guarded by mutex_
};

}  // namespace tarnwick
