#pragma once
// A remote-desktop client of the test's own on a private mutter. Started,
// it presses and releases Shift once, which gives the headless seat a
// keyboard: mutter has none until a virtual one types, and a Wayland client
// gets the clipboard only with the keyboard focus. It can also play another
// desktop program offering a clipboard item (whose contents it never hands
// out). Beside it, wl-clipboard's programs as the Wayland clients on the
// other end of the clipboard.

#include <memory>
#include <string>
#include <vector>

#include "Platform/Mutter/Linux/MutterBus.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateMutter.h"

namespace tarnwick::testing {

class MutterDesktopClient {
 public:
  // Throws std::runtime_error when mutter refuses the session.
  MutterDesktopClient();
  ~MutterDesktopClient();

  // Owns the clipboard with an item of these MIME types.
  void offer(const std::vector<std::string>& mimes);

 private:
  bool call(const char* member, const MutterBus::Writer& append);
  std::unique_ptr<MutterBus> bus_;
  std::string path_;
};

// A test suite's desktop: a private mutter with a monitor of 1280 × 720
// and this client on it.
struct PrivateGnomeDesktop {
  PrivateMutter mutter{1280, 720};
  MutterDesktopClient client;
};

// A Wayland program (wl-copy) copies `bytes` as `mime` and owns the
// clipboard until it is stopped or another copy replaces it; `folder` holds
// the bytes.
ChildProcess waylandProgramCopies(const TemporaryFolder& folder, const std::string& mime, const std::string& bytes);
// What a Wayland program (wl-paste) pastes as `mime`; empty when it fails
// or takes longer than ten seconds.
std::string waylandProgramPastes(const TemporaryFolder& folder, const std::string& mime);

}  // namespace tarnwick::testing
