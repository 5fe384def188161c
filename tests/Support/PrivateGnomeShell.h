#pragma once
// A private headless GNOME Shell for one test program, with its top bar's
// tray: PipeWire with WirePlumber on a private runtime folder and session
// bus (PrivatePipeWire), and `gnome-shell --headless --wayland --no-x11`
// with one virtual monitor of the given size, on a Wayland socket of its
// own, drawn in software. The AppIndicator extension, enabled in the
// shell's private settings, is the desktop's StatusNotifier watcher and
// host. WAYLAND_DISPLAY names the shell and DISPLAY is unset, so the test's
// clients meet this compositor only.
//
// The extension can be enabled later instead, as a user enables it, for a
// program that starts before the tray exists.
//
// The shell's settings are a key file in a private configuration folder
// (the shell's own data and cache folders are private too), so nothing of
// the user's desktop is read or changed. The private bus serves as the
// system bus too, where the shell finds no login manager and goes on.

#include <memory>
#include <string>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivatePipeWire.h"

namespace tarnwick::testing {

class PrivateGnomeShell {
 public:
  // The extension that serves the tray (installed in the system's shell
  // extensions folder).
  static constexpr const char* trayExtension = "ubuntu-appindicators@ubuntu.com";

  enum class Tray { now, later };

  // Starts everything and waits until the shell (and, with Tray::now, its
  // tray's watcher) is on the bus. Throws std::runtime_error when it isn't.
  explicit PrivateGnomeShell(int monitorWidth = 1920, int monitorHeight = 1080, Tray tray = Tray::now);
  ~PrivateGnomeShell();

  // Enables the tray's extension in the running shell and waits for its
  // watcher. Throws std::runtime_error when it doesn't appear.
  void enableTray();

  const std::string& waylandDisplay() const { return waylandDisplay_; }
  PrivateDBus& bus() { return pipeWire_->bus(); }
  bool running() { return shell_.running(); }

 private:
  std::unique_ptr<PrivatePipeWire> pipeWire_;
  std::unique_ptr<TemporaryFolder> home_;
  std::string waylandDisplay_;
  std::string configFolder_;
  ChildProcess shell_;
};

}  // namespace tarnwick::testing
