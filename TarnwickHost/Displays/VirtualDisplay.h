#pragma once
// The host's virtual displays. Each lives in a helper process, a copy of the
// host program started with "--virtual-display" (VirtualDisplayHelper); the
// application holds one VirtualDisplay per display and talks to the helper
// over a line protocol on its standard input and output.
//
// create and reshape are coroutines that run on any queue; every other
// operation runs on the main queue of DisplayServices. A session's control
// sees it as a control::SessionDisplay.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/UniqueFd.h"
#include "HostCore/DisplaySettling.h"
#include "Platform/Display/DisplaySystem.h"
#include "TarnwickHost/Control/Services/Displays.h"
#include "TarnwickHost/Displays/DisplayServices.h"
#include "TarnwickHost/Displays/HelperInput.h"
#include "TarnwickHost/Displays/HelperReplies.h"

namespace tarnwick {

class VirtualDisplay : public control::SessionDisplay, public std::enable_shared_from_this<VirtualDisplay> {
 public:
  // How the application reaches the helper process that owns the display.
  struct Helper {
    std::int32_t pid = 0;
    std::function<bool()> isRunning;
    std::function<void()> terminate;     // SIGTERM
    std::shared_ptr<HelperInput> input;  // command lines go here
    std::function<void()> closeInput;    // the helper then sees the end of its input
    std::shared_ptr<HelperReplies> output;
  };

  // What a quitting copy of the application leaves for the next one: which
  // helper and take-over socket to use, and the device and geometry the
  // display was made for. Stored as "TarnwickHost-handoff.json".
  struct Handoff {
    std::int32_t helperPID = 0;
    std::string socketPath;
    DisplayID displayID = 0;
    std::int64_t refreshRate = 0;
    std::string deviceID;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::int64_t scale = 0;
    std::chrono::system_clock::time_point savedAt;
    friend bool operator==(const Handoff&, const Handoff&) = default;
  };

  // Seconds a reply to a command may take.
  static constexpr double replyTimeout = 3.0;
  // Seconds a handed-over helper waits for the next copy of the application.
  static constexpr int handoffLingerSeconds = 60;

  // Starts a helper for a display of that geometry; none when it fails (logged).
  static asio::awaitable<std::shared_ptr<VirtualDisplay>> create(DisplayServices& services, std::int64_t pixelWidth,
                                                                 std::int64_t pixelHeight, std::int64_t scale,
                                                                 std::int64_t refreshRate, std::string name);

  // The hand-off file: "TarnwickHost-handoff.json" in $XDG_RUNTIME_DIR, else
  // $TMPDIR, else /tmp.
  static std::filesystem::path handoffURL();
  // Deletes the hand-off file; errors are ignored.
  static void removeHandoffFile();
  // Writes the record atomically, private to this user; the failure's text, or none.
  static std::optional<std::string> writeHandoff(const Handoff& record);
  // The record in the hand-off file; none when it is missing, invalid, not a
  // plain file of this user's or open to others.
  static std::optional<Handoff> readHandoff();
  // Takes over the lingering helper the record names, through its take-over
  // socket (main queue); none when it is gone, its display is offline, its
  // socket lies outside the private helper folder or its peer is not that
  // helper of this user (logged).
  static asio::awaitable<std::shared_ptr<VirtualDisplay>> adopt(DisplayServices& services, Handoff record);

  // A display run by `helper`; every display online now counts as settled.
  // `services` must outlive the display and every task it starts.
  VirtualDisplay(DisplayServices& services, DisplayID displayID, std::int64_t refreshRate, Helper helper);

  std::uint32_t id() const override { return displayID; }
  std::int64_t refreshRateHz() const override { return refreshRate; }
  // True when the display now has the requested pixel size.
  asio::awaitable<bool> reshape(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t scale,
                                std::int64_t refreshRate) override;
  void becomeIdle();
  // Idle: becomeIdle; not idle: only the flag is cleared.
  void setIsIdle(bool idle) override;
  // Asks the helper to linger for the next copy; its take-over socket, or none.
  std::optional<std::filesystem::path> prepareHandoff();
  // Undoes mirroring, gives the main display back and ends the helper.
  asio::awaitable<void> remove() override;

  // Mirroring (main queue).
  void mirror() override;
  void unmirror() override;
  static std::string displaySummary(DisplaySystem& displays);

  // Main display (main queue).
  void takeMain();
  void restoreMain();

  // Fixed at creation; readable from any thread.
  const DisplayID displayID;
  const std::int32_t helperPID;
  const std::function<bool()> isHelperRunning;
  const std::function<void()> terminateHelper;
  const std::function<void()> closeInput;

  // Main queue only.
  std::int64_t refreshRate;
  std::vector<DisplayID> mirroredDisplays;
  std::vector<DisplayID> failedTargets;
  bool isRemoved = false;
  bool tookMain = false;
  std::optional<DisplayID> previousMain;
  bool isIdle = false;
  DisplaySettling settling;

 private:
  // Writes one command line; false when the helper can't be reached.
  bool send(std::string_view line);
  // The next reply, or none after replyTimeout on the calling queue's clock.
  static asio::awaitable<std::optional<std::string>> awaitReply(HelperReplies::Reply reply);

  DisplayServices& services_;
  std::shared_ptr<HelperInput> helperInput_;
  std::shared_ptr<HelperReplies> helperOutput_;
};

// The label of one display inside displaySummary.
std::string displayLabel(DisplaySystem& displays, DisplayID display);

// The helper's take-over socket: "vdh-<pid>.sock" in the private runtime folder.
std::filesystem::path helperSocketPath(std::int32_t pid);
// That folder: $XDG_RUNTIME_DIR/tarnwick-displays (where that folder exists; else $TMPDIR or /tmp, then
// /tarnwick-displays-<uid>), made 0700; none unless it is this user's own and
// nobody else's to enter.
std::optional<std::filesystem::path> privateHelperFolder();

// The helper mode of the host program.
namespace VirtualDisplayHelper {

struct Mode {
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::int64_t scale = 2;
  std::int64_t refreshRate = 60;
  friend bool operator==(const Mode&, const Mode&) = default;
};

using DisplaySystemFactory = std::function<std::unique_ptr<DisplaySystem>()>;

// Returns when the arguments don't ask for the helper; otherwise runs it and
// exits the process (status 1 after "failed" when no display can be made).
void runIfRequested(int argc, char** argv, const DisplaySystemFactory& makeDisplaySystem);

std::optional<Mode> parseMode(std::string_view spec);
std::unique_ptr<VirtualDisplayOutput> makeDisplay(DisplaySystem& displays, const Mode& mode, const std::string& name);
bool applyMode(const Mode& mode, VirtualDisplayOutput& display);
// Displays mirroring the virtual display stop mirroring it.
void unmirrorBeforeExit(DisplaySystem& displays, DisplayID display);
// A listening Unix socket at `path` (a file there is replaced); empty when it can't be made.
UniqueFd listeningSocket(const std::filesystem::path& path);

// The command reader: splits input into lines and runs them. Answers go to
// `answer` in the order of the mode lines.
class Commands {
 public:
  Commands(VirtualDisplayOutput& display, std::function<void(std::string_view)> answer)
      : display_(display), answer_(std::move(answer)) {}
  void handle(std::string_view bytes);
  // At the end of input: the linger time last asked for, cleared; a partial line is dropped.
  std::optional<std::int64_t> takeLinger();

 private:
  void run(std::string_view line);

  VirtualDisplayOutput& display_;
  std::function<void(std::string_view)> answer_;
  std::string pending_;
  std::optional<std::int64_t> lingerSeconds_;
};

}  // namespace VirtualDisplayHelper

}  // namespace tarnwick
