/*
 * Lists the monitors that mutter shows as capture displays and makes a stream for a chosen one.
 * The streams share this object's cursor state and mirror record.
 */
#include "Platform/Capture/Linux/Gnome/GnomeScreenCapture.h"

#include "Base/Error.h"
#include "Platform/Capture/Linux/Gnome/GnomeCaptureStream.h"
#include "Platform/Mutter/Linux/MutterBus.h"
#include "Platform/Mutter/Linux/MutterCursorState.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"

namespace tarnwick {

GnomeScreenCapture::GnomeScreenCapture(std::shared_ptr<MutterCursorState> cursor, CaptureDisplayLookup lookup,
                                       std::shared_ptr<MutterMirrors> mirrors)
    : cursor_(std::move(cursor)), lookup_(std::move(lookup)), mirrors_(std::move(mirrors)) {}

std::vector<CaptureDisplay> GnomeScreenCapture::shareableDisplays() {
  // A lookup replaces the whole listing, and the bus is not opened.
  if (lookup_) return lookup_();
  auto bus = MutterBus::open();
  auto state = bus ? MutterDisplayState::read(*bus) : std::nullopt;
  if (!state) raise(CaptureError::failed("GNOME's display configuration cannot be read."));
  const MutterLogicalMonitor* primary = state->primary();
  std::vector<CaptureDisplay> displays;
  for (const auto& monitor : state->monitors) {
    const MutterLogicalMonitor* logical = state->logicalMonitorOf(monitor.connector);
    const MutterMode* mode = monitor.currentMode();
    // A monitor without a logical monitor or a current mode has no place or size to report, so it
    // is left out.
    if (!logical || !mode) continue;
    CaptureDisplay display;
    display.displayID = displayIDForConnector(monitor.connector);
    // Places stay in mutter's layout coordinates, whereas a stream counts its origin from the
    // primary monitor.
    display.x = logical->x;
    display.y = logical->y;
    display.width = mode->width;
    display.height = mode->height;
    // An unknown rate becomes 60, which gives the stream a frame interval of at least 1/60 s.
    display.refreshRate = mode->refreshRate > 0 ? mode->refreshRate : 60;
    // logical is not null here, so without a primary monitor no display is marked main.
    display.isMain = logical == primary;
    displays.push_back(display);
  }
  return displays;
}

std::unique_ptr<CaptureStream> GnomeScreenCapture::makeStream(const CaptureDisplay& display,
                                                              const CaptureConfiguration& configuration,
                                                              SerialQueue& outputQueue, OutputHandler output,
                                                              StopHandler stopped) {
  // The constructor throws if the display is not shown or the format is not NV12; the screen cast
  // opens only in startCapture.
  return std::make_unique<GnomeCaptureStream>(cursor_, mirrors_, display, configuration, outputQueue, std::move(output),
                                              std::move(stopped));
}

}  // namespace tarnwick
