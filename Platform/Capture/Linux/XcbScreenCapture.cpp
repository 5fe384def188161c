/*
 * Lists the displays that can be captured and creates a stream for a chosen one. The list comes
 * from the caller's lookup or, without one, from a short-lived connection that reads the default
 * screen's size. Streams share nothing with that connection: each receives the display name and
 * opens its own.
 */
#include "Platform/Capture/Linux/XcbScreenCapture.h"

#include <xcb/xcb.h>

#include "Base/Error.h"
#include "Platform/Capture/Linux/XcbCaptureStream.h"

namespace tarnwick {

XcbScreenCapture::XcbScreenCapture(std::string displayName, CaptureDisplayLookup lookup)
    : displayName_(std::move(displayName)), lookup_(std::move(lookup)) {}

std::vector<CaptureDisplay> XcbScreenCapture::shareableDisplays() {
  if (lookup_) return lookup_();
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    raise(CaptureError::failed("Couldn't reach the X display."));
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // xcb_connect reports the default screen only as an index, so the list is walked up to it.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  CaptureDisplay root;
  root.displayID = 1;
  root.width = screens.data->width_in_pixels;
  root.height = screens.data->height_in_pixels;
  root.refreshRate = 60;
  root.isMain = true;
  // The screen data belongs to the connection, so the sizes are copied out before it closes.
  xcb_disconnect(connection);
  return {root};
}

std::unique_ptr<CaptureStream> XcbScreenCapture::makeStream(const CaptureDisplay& display,
                                                            const CaptureConfiguration& configuration,
                                                            SerialQueue& outputQueue, OutputHandler output,
                                                            StopHandler stopped) {
  return std::make_unique<XcbCaptureStream>(displayName_, display, configuration, outputQueue, std::move(output),
                                            std::move(stopped));
}

}  // namespace tarnwick
