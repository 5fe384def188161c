#include "TarnwickHost/Displays/HelperInput.h"

#include <sys/socket.h>

#include <cerrno>

namespace tarnwick {

bool HelperInput::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!fd_) return false;
  while (!line.empty()) {
    // A socket, so that a helper gone away fails the write instead of raising SIGPIPE.
    const ssize_t written = ::send(fd_.get(), line.data(), line.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void HelperInput::close() {
  std::lock_guard lock(mutex_);
  fd_.reset();
}

void HelperInput::shutdownWriting() {
  std::lock_guard lock(mutex_);
  if (fd_) ::shutdown(fd_.get(), SHUT_WR);
}

}  // namespace tarnwick
