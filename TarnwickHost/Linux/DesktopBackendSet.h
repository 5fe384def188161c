#pragma once
// The platform objects of the Linux environment that differ between the
// desktops the host serves: the displays, screen capture and the screen
// lock, synthetic input with the window list, the pointer and cursor, and
// the screens' sleep and wake. One set is chosen at start-up from the
// session (DesktopSessionDetection); everything else of the environment is
// the same on every desktop. Objects that connect to the desktop are made on
// first use, from any thread.

#include <memory>

#include "Base/LogSink.h"
#include "Platform/Capture/ScreenCapture.h"
#include "Platform/Capture/ScreenLockProbe.h"
#include "Platform/Cursor/CursorSource.h"
#include "Platform/Display/DisplaySystem.h"
#include "Platform/Input/InputEventSink.h"
#include "Platform/Input/WindowList.h"
#include "Platform/Session/DisplayPowerEvents.h"
#include "Platform/Session/Linux/DesktopSessionDetection.h"

namespace tarnwick {

class DesktopBackendSet {
 public:
  virtual ~DesktopBackendSet() = default;

  // Throws when the desktop's displays cannot be reached.
  virtual DisplaySystem& displaySystem() = 0;
  virtual ScreenCaptureSystem& screenCapture() = 0;
  virtual ScreenLockProbe& screenLockProbe() = 0;
  // Throws when the desktop takes no synthetic input.
  virtual std::unique_ptr<InputEventSink> makeInputSink() = 0;
  virtual WindowList& windowList() = 0;
  virtual CursorSource& cursor() = 0;
  virtual DisplayPowerEvents& displayPower() = 0;
};

// `log` receives the backends' own lines and must outlive the set.
std::unique_ptr<DesktopBackendSet> makeX11Backends(LogSink& log);
std::unique_ptr<DesktopBackendSet> makeGnomeBackends(LogSink& log);
std::unique_ptr<DesktopBackendSet> makeDesktopBackends(DesktopBackends backends, LogSink& log);

// The display system a virtual-display helper process of that desktop owns
// (on GNOME the helper's own mutter connection, which the virtual monitor
// lives as long as); none when it cannot be reached.
std::unique_ptr<DisplaySystem> connectHelperDisplaySystem(DesktopBackends backends, LogSink& log);

}  // namespace tarnwick
