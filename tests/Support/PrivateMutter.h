#pragma once
// A private headless GNOME session for one test program: PipeWire with
// WirePlumber on a private runtime folder and session bus (PrivatePipeWire),
// and `mutter --headless --wayland --no-x11` with one virtual monitor of the
// given size, on a Wayland socket of its own. WAYLAND_DISPLAY names it and
// DISPLAY is unset, so the test's clients meet this compositor only.
// mutter's settings live in memory and its configuration folder is private,
// so nothing of the user's desktop is read or changed.

#include <memory>
#include <string>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivatePipeWire.h"

namespace tarnwick::testing {

class PrivateMutter {
 public:
  // Starts everything and waits until mutter serves its display
  // configuration on the bus. Throws std::runtime_error when it doesn't.
  explicit PrivateMutter(int monitorWidth = 1920, int monitorHeight = 1080);
  ~PrivateMutter();

  const std::string& waylandDisplay() const { return waylandDisplay_; }
  PrivateDBus& bus() { return pipeWire_->bus(); }
  bool running() { return compositor_.running(); }

 private:
  std::unique_ptr<PrivatePipeWire> pipeWire_;
  std::unique_ptr<TemporaryFolder> home_;
  std::string waylandDisplay_;
  ChildProcess compositor_;
};

}  // namespace tarnwick::testing
