// The backend set of a GNOME Wayland session, all through mutter: displays
// over DisplayConfig with virtual displays as RecordVirtual screen casts,
// capture of each monitor from its PipeWire stream, the screen shield's
// lock state, input through a remote-desktop session, the cursor from the
// capture streams' metadata and the screens' power-save mode. Wayland gives
// no client the other windows, so there is no window list (no menu bar to
// bring out).

#include "Platform/Capture/Linux/Gnome/GnomeScreenCapture.h"
#include "Platform/Capture/Linux/Gnome/GnomeScreenLockProbe.h"
#include "Platform/Cursor/Linux/Gnome/GnomeCursorSource.h"
#include "Platform/Display/Linux/Gnome/GnomeDisplaySystem.h"
#include "Platform/Input/Linux/Gnome/MutterInputEventSink.h"
#include "Platform/Mutter/Linux/MutterCursorState.h"
#include "Platform/Mutter/Linux/MutterMirrors.h"
#include "Platform/Session/Linux/Gnome/MutterDisplayPowerEvents.h"
#include "TarnwickHost/Linux/DesktopBackendSet.h"
#include "TarnwickHost/Linux/OnFirstUse.h"
#include "TarnwickHost/Streaming/CaptureDisplayLookup.h"

namespace tarnwick {

namespace {

// A Wayland client sees no other client's windows.
class NoWindowList final : public WindowList {
 public:
  std::optional<std::vector<WindowInfo>> onScreenWindows() const override { return std::nullopt; }
  std::int64_t mainMenuWindowLevel() const override { return 0; }
};

class GnomeBackendSet final : public DesktopBackendSet {
 public:
  explicit GnomeBackendSet(LogSink& log) : log_(log) {}

  DisplaySystem& displaySystem() override {
    return displays_.get([&] { return std::make_unique<GnomeDisplaySystem>(log_, mirrors_); });
  }
  ScreenCaptureSystem& screenCapture() override {
    DisplaySystem& displays = displaySystem();
    return capture_.get(
        [&] { return std::make_unique<GnomeScreenCapture>(cursorState_, captureDisplayLookup(displays), mirrors_); });
  }
  ScreenLockProbe& screenLockProbe() override {
    return lockProbe_.get([] { return std::make_unique<GnomeScreenLockProbe>(); });
  }
  std::unique_ptr<InputEventSink> makeInputSink() override { return std::make_unique<MutterInputEventSink>(log_); }
  WindowList& windowList() override { return windows_; }
  CursorSource& cursor() override { return cursor_; }
  DisplayPowerEvents& displayPower() override {
    return displayPower_.get([&] { return std::make_unique<MutterDisplayPowerEvents>(log_); });
  }

 private:
  LogSink& log_;
  // The capture streams write the pointer and cursor the cursor source reads.
  std::shared_ptr<MutterCursorState> cursorState_ = std::make_shared<MutterCursorState>();
  GnomeCursorSource cursor_{cursorState_};
  // The display system's mirrors that capture shows (monitors of another size).
  std::shared_ptr<MutterMirrors> mirrors_ = std::make_shared<MutterMirrors>();
  NoWindowList windows_;
  OnFirstUse<GnomeDisplaySystem> displays_;
  OnFirstUse<GnomeScreenCapture> capture_;
  OnFirstUse<GnomeScreenLockProbe> lockProbe_;
  OnFirstUse<MutterDisplayPowerEvents> displayPower_;
};

}  // namespace

std::unique_ptr<DesktopBackendSet> makeGnomeBackends(LogSink& log) { return std::make_unique<GnomeBackendSet>(log); }

}  // namespace tarnwick
