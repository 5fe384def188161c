#pragma once
// Screen capture from an X server: MIT-SHM reads of the display's region of
// the root window, DAMAGE to know whether anything changed, libyuv to NV12.
// Each stream has its own connection and thread. Without a lookup the one
// display is the whole root window of the default screen, at 60 Hz.

#include <string>

#include "Platform/Capture/ScreenCapture.h"

namespace tarnwick {

class XcbScreenCapture final : public ScreenCaptureSystem {
 public:
  // `displayName` as DISPLAY takes it; empty: $DISPLAY.
  explicit XcbScreenCapture(std::string displayName = {}, CaptureDisplayLookup lookup = nullptr);

  std::vector<CaptureDisplay> shareableDisplays() override;
  std::unique_ptr<CaptureStream> makeStream(const CaptureDisplay& display, const CaptureConfiguration& configuration,
                                            SerialQueue& outputQueue, OutputHandler output,
                                            StopHandler stopped) override;

 private:
  std::string displayName_;
  CaptureDisplayLookup lookup_;
};

}  // namespace tarnwick
