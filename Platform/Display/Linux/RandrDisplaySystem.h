#pragma once
// The display system on an X server through RandR (XCB).
//
// - A display is a RandR output; its id is the output's id. Online: driving a
//   CRTC, or connected (spare outputs count only while they drive one);
//   active: its CRTC shows a mode.
// - Global coordinates are root-window coordinates minus the main display's
//   origin; the main display is the primary output (else the first active one).
// - The built-in display is the first connected output that is not ours and
//   not a spare one.
// - A virtual display is a spare output (the dummy driver's DUMMYn, a driver's
//   VIRTUALn) given a mode of its own at the right of the desktop; it carries
//   our vendor mark and its owner's process id as output properties, so that
//   outputs left by a process that died can be taken back.
// - Where no spare output is left (most desktop drivers have none), a virtual
//   display is a RandR 1.5 monitor without outputs over an enlarged screen
//   area, which window managers treat as a screen of its own. Such a display
//   can be moved and made main, but not mirrored.
// - Mirroring gives the mirror the source's mode and origin, and remembers on
//   the mirror where it stood relative to the source, so ending it restores
//   the old arrangement.
// - Origins are applied by moving CRTCs; the display put at (0, 0) becomes
//   the primary output, and the screen is resized to the displays' union.

#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <string>

#include "Platform/Display/DisplaySystem.h"

namespace tarnwick {

class RandrDisplaySystem final : public DisplaySystem {
 public:
  // Connects to `display` (DISPLAY when empty); none without an X server
  // offering RandR 1.3 or later.
  static std::unique_ptr<RandrDisplaySystem> connect(const std::string& display = {});
  ~RandrDisplaySystem() override;

  std::vector<DisplayID> onlineDisplays() override;
  DisplayID mainDisplay() override;
  std::optional<DisplayState> state(DisplayID display) override;
  std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
  std::unique_ptr<VirtualDisplayOutput> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
  int removeStaleVirtualDisplays() override;

  struct Connection;

 private:
  explicit RandrDisplaySystem(std::unique_ptr<Connection> connection);
  class Configuration;
  class Output;
  class Monitor;

  std::unique_ptr<Connection> x_;
  std::mutex mutex_;  // one request sequence at a time
};

}  // namespace tarnwick
