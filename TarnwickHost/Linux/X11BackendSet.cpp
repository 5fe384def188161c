// The X11 desktop's backend set: RandR displays, MIT-SHM capture, logind's
// screen lock, XTEST input with the X window list, the XFIXES cursor and
// DPMS. The X objects connect on first use, so the program's own X
// connection comes first.

#include "Platform/Capture/Linux/LogindScreenLockProbe.h"
#include "Platform/Capture/Linux/XcbScreenCapture.h"
#include "Platform/Cursor/Linux/XFixesCursorSource.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "Platform/Input/Linux/X11WindowList.h"
#include "Platform/Input/Linux/XTestInputEventSink.h"
#include "Platform/Session/Linux/X11DisplayPowerEvents.h"
#include "TarnwickHost/Linux/DesktopBackendSet.h"
#include "TarnwickHost/Linux/OnFirstUse.h"
#include "TarnwickHost/Streaming/CaptureDisplayLookup.h"

namespace tarnwick {

namespace {

class X11BackendSet final : public DesktopBackendSet {
 public:
  explicit X11BackendSet(LogSink& log) : log_(log) {}

  DisplaySystem& displaySystem() override {
    return displays_.get([] { return RandrDisplaySystem::connect(); });
  }
  ScreenCaptureSystem& screenCapture() override {
    DisplaySystem& displays = displaySystem();
    return capture_.get(
        [&] { return std::make_unique<XcbScreenCapture>(std::string(), captureDisplayLookup(displays)); });
  }
  ScreenLockProbe& screenLockProbe() override {
    return lockProbe_.get([] { return std::make_unique<LogindScreenLockProbe>(); });
  }
  std::unique_ptr<InputEventSink> makeInputSink() override { return std::make_unique<XTestInputEventSink>(); }
  WindowList& windowList() override {
    return windows_.get([] { return std::make_unique<X11WindowList>(); });
  }
  CursorSource& cursor() override {
    return cursor_.get([] { return std::make_unique<XFixesCursorSource>(); });
  }
  DisplayPowerEvents& displayPower() override {
    return displayPower_.get([&] { return std::make_unique<X11DisplayPowerEvents>(log_); });
  }

 private:
  LogSink& log_;
  OnFirstUse<DisplaySystem> displays_;
  OnFirstUse<XcbScreenCapture> capture_;
  OnFirstUse<LogindScreenLockProbe> lockProbe_;
  OnFirstUse<X11WindowList> windows_;
  OnFirstUse<XFixesCursorSource> cursor_;
  OnFirstUse<X11DisplayPowerEvents> displayPower_;
};

}  // namespace

std::unique_ptr<DesktopBackendSet> makeX11Backends(LogSink& log) { return std::make_unique<X11BackendSet>(log); }

}  // namespace tarnwick
