#include "bench/RealHost/KeyringDaemon.h"

#include <cstdlib>
#include <stdexcept>

namespace tarnwick::bench {

KeyringDaemon::KeyringDaemon(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / ".local/share/keyrings");
  // --unlock reads the password from standard input; the login keyring it
  // creates becomes the default collection.
  daemon_ = testing::ChildProcess(
      {"/bin/sh", "-c", "printf bench | exec gnome-keyring-daemon --foreground --unlock --components=secrets"}, true);
  const bool up = testing::waitUntil(
      [] {
        return std::system(
                   "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1") == 0;
      },
      std::chrono::seconds(10));
  if (!up) throw std::runtime_error("gnome-keyring-daemon did not come up on the session bus");
}

}  // namespace tarnwick::bench
