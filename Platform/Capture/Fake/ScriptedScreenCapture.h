#pragma once
// A scripted capture system for tests: the display list (or a failure) comes
// from a script, each stream records what it was made with and delivers the
// frames a test hands it onto the output queue, like a capture backend.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Capture/ScreenCapture.h"

namespace tarnwick {

struct ScriptedCaptureStreamRecord {
  CaptureDisplay display;
  CaptureConfiguration configuration;
  std::shared_ptr<QueueAnchor> outputQueue;
  ScreenCaptureSystem::OutputHandler output;
  ScreenCaptureSystem::StopHandler stopped;
  bool started = false;
  bool stopRequested = false;
  std::optional<CaptureError> startError;  // thrown by startCapture
  std::optional<CaptureError> stopError;   // thrown by stopCapture

  // Posts one frame to the output queue (delivered only while started).
  void deliver(CapturedFrame frame);
  // A complete NV12 frame of the configured size, the given luma value.
  void deliverPicture(MediaTime presentationTime, std::optional<TimePoint> displayTime, std::uint8_t luma = 128);
  // The stream stops on its own.
  void stopWithError(CaptureError error);
};

class ScriptedScreenCaptureSystem final : public ScreenCaptureSystem {
 public:
  // Answers each lookup; may throw Failure<CaptureError>.
  std::function<std::vector<CaptureDisplay>()> displays = [] { return std::vector<CaptureDisplay>{}; };
  std::optional<CaptureError> makeStreamError;

  std::vector<CaptureDisplay> shareableDisplays() override;
  std::unique_ptr<CaptureStream> makeStream(const CaptureDisplay& display, const CaptureConfiguration& configuration,
                                            SerialQueue& outputQueue, OutputHandler output,
                                            StopHandler stopped) override;

  int lookups = 0;
  std::vector<std::shared_ptr<ScriptedCaptureStreamRecord>> streams;
};

}  // namespace tarnwick
