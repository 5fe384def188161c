#include "tests/Support/PrivateMutter.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tarnwick::testing {

using namespace std::chrono_literals;

namespace {

// mutter renders in software here and allocates a texture the size of the
// monitor for each screen-cast frame it records; with glibc's adaptive
// thresholds every one came from fresh pages, faulted in and handed back
// again, which made a 2420 x 1668 screen cast about 1.5 times slower. Fixed
// thresholds keep such blocks in the heap.
constexpr const char* allocatorTuning = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824";

}  // namespace

PrivateMutter::PrivateMutter(int monitorWidth, int monitorHeight)
    : pipeWire_(std::make_unique<PrivatePipeWire>()),
      home_(std::make_unique<TemporaryFolder>("PrivateMutter")),
      // The runtime folder is private, so the name cannot meet another test's.
      waylandDisplay_("wayland-tarnwick-" + std::to_string(::getpid())) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_SOCKET");
  // The allocator's settings for mutter alone.
  const char* outerTunables = std::getenv("GLIBC_TUNABLES");
  const std::string tunables = outerTunables ? outerTunables : "";
  ::setenv("GLIBC_TUNABLES", allocatorTuning, 1);
  compositor_ = ChildProcess({"env", "GSETTINGS_BACKEND=memory", "XDG_CONFIG_HOME=" + home_->path() + "/config",
                              "XDG_DATA_HOME=" + home_->path() + "/data", "XDG_CACHE_HOME=" + home_->path() + "/cache",
                              "mutter", "--headless", "--wayland", "--no-x11", "--wayland-display=" + waylandDisplay_,
                              "--virtual-monitor", std::to_string(monitorWidth) + "x" + std::to_string(monitorHeight)});
  if (outerTunables)
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  else
    ::unsetenv("GLIBC_TUNABLES");
  const std::string socket = pipeWire_->runtimeFolder() + "/" + waylandDisplay_;
  const bool up = waitUntil(
      [&] {
        return std::filesystem::exists(socket) && bus().hasOwner("org.gnome.Mutter.DisplayConfig") &&
               bus().hasOwner("org.gnome.Mutter.ScreenCast") && bus().hasOwner("org.gnome.Mutter.RemoteDesktop");
      },
      20s);
  if (!up) throw std::runtime_error("mutter did not start");
  ::setenv("WAYLAND_DISPLAY", waylandDisplay_.c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
}

PrivateMutter::~PrivateMutter() {
  compositor_.stop();
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace tarnwick::testing
