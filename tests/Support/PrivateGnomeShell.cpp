#include "tests/Support/PrivateGnomeShell.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarnwick::testing {

using namespace std::chrono_literals;

namespace {
// The shell's settings as GLib's key-file backend reads them, with the
// tray's extension enabled for this user or not. The file is replaced
// whole, so the shell, which watches it, never reads half of it.
void writeSettings(const std::string& configFolder, bool tray) {
  const std::string folder = configFolder + "/glib-2.0/settings";
  std::filesystem::create_directories(folder);
  const std::string extensions = tray ? "['" + std::string(PrivateGnomeShell::trayExtension) + "']" : "@as []";
  std::ofstream(folder + "/keyfile.new") << "[org/gnome/shell]\nenabled-extensions=" << extensions << "\n";
  std::filesystem::rename(folder + "/keyfile.new", folder + "/keyfile");
}

constexpr const char* trayWatcher = "org.kde.StatusNotifierWatcher";
}  // namespace

PrivateGnomeShell::PrivateGnomeShell(int monitorWidth, int monitorHeight, Tray tray)
    : pipeWire_(std::make_unique<PrivatePipeWire>()),
      home_(std::make_unique<TemporaryFolder>("PrivateGnomeShell")),
      // The runtime folder is private, so the name cannot meet another test's.
      waylandDisplay_("wayland-tarnwick-shell-" + std::to_string(::getpid())),
      configFolder_(home_->path() + "/config") {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_SOCKET");
  writeSettings(configFolder_, tray == Tray::now);
  // GNOME Shell 43 may crash on its way out after SIGTERM: no core file of it.
  shell_ = ChildProcess({"sh", "-c", "ulimit -c 0 && exec \"$@\"", "sh", "env", "GSETTINGS_BACKEND=keyfile",
                         "HOME=" + home_->path(), "XDG_CONFIG_HOME=" + configFolder_,
                         "XDG_DATA_HOME=" + home_->path() + "/data", "XDG_CACHE_HOME=" + home_->path() + "/cache",
                         "gnome-shell", "--headless", "--wayland", "--no-x11", "--wayland-display=" + waylandDisplay_,
                         "--virtual-monitor", std::to_string(monitorWidth) + "x" + std::to_string(monitorHeight)});
  const std::string socket = pipeWire_->runtimeFolder() + "/" + waylandDisplay_;
  const bool up = waitUntil(
      [&] {
        return std::filesystem::exists(socket) && bus().hasOwner("org.gnome.Shell") &&
               bus().hasOwner("org.gnome.Mutter.DisplayConfig") && (tray == Tray::later || bus().hasOwner(trayWatcher));
      },
      30s);
  if (!up) throw std::runtime_error("GNOME Shell did not start with its tray");
  ::setenv("WAYLAND_DISPLAY", waylandDisplay_.c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
}

void PrivateGnomeShell::enableTray() {
  writeSettings(configFolder_, true);
  if (!waitUntil([&] { return bus().hasOwner(trayWatcher); }, 20s))
    throw std::runtime_error("GNOME Shell's tray did not appear");
}

PrivateGnomeShell::~PrivateGnomeShell() {
  shell_.stop();
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace tarnwick::testing
