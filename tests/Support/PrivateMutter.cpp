/*
 * Brings up a compositor on top of a private PipeWire and bus, then points this process's
 * environment at it once it answers. PipeWire must come first, because its constructor sets the
 * XDG_RUNTIME_DIR that mutter inherits.
 */
#include "tests/Support/PrivateMutter.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tarnwick::testing {

using namespace std::chrono_literals;

PrivateMutter::PrivateMutter(int monitorWidth, int monitorHeight)
    : pipeWire_(std::make_unique<PrivatePipeWire>()),
      home_(std::make_unique<TemporaryFolder>("PrivateMutter")),
      // The runtime folder is private, so the name cannot meet another test's.
      waylandDisplay_("wayland-tarnwick-" + std::to_string(::getpid())) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_SOCKET");
  compositor_ = ChildProcess({"env", "GSETTINGS_BACKEND=memory", "XDG_CONFIG_HOME=" + home_->path() + "/config",
                              "XDG_DATA_HOME=" + home_->path() + "/data", "XDG_CACHE_HOME=" + home_->path() + "/cache",
                              "mutter", "--headless", "--wayland", "--no-x11", "--wayland-display=" + waylandDisplay_,
                              "--virtual-monitor", std::to_string(monitorWidth) + "x" + std::to_string(monitorHeight)});
  // Wayland sockets live in XDG_RUNTIME_DIR, which is PipeWire's private folder here.
  const std::string socket = pipeWire_->runtimeFolder() + "/" + waylandDisplay_;
  // The socket alone is not enough: tests also need the screen cast and remote desktop names,
  // which may appear on the bus later.
  const bool up = waitUntil(
      [&] {
        return std::filesystem::exists(socket) && bus().hasOwner("org.gnome.Mutter.DisplayConfig") &&
               bus().hasOwner("org.gnome.Mutter.ScreenCast") && bus().hasOwner("org.gnome.Mutter.RemoteDesktop");
      },
      20s);
  // The destructor doesn't run after this throw; WAYLAND_DISPLAY is still unset by then.
  if (!up) throw std::runtime_error("mutter did not start");
  ::setenv("WAYLAND_DISPLAY", waylandDisplay_.c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
}

PrivateMutter::~PrivateMutter() {
  // Stopped while its bus, PipeWire and home folder still exist; the members are destroyed after
  // this body.
  compositor_.stop();
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace tarnwick::testing
