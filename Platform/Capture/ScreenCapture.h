#pragma once
// Screen capture of one display: the displays that can be captured, and a
// stream that delivers a picture of the display's region whenever it
// changed, at most once per minimum frame interval and never faster than
// the display refreshes. Pictures come in the configured size and pixel
// format; the stream owns a small pool of them (queueDepth), so a receiver
// that holds every picture makes the stream wait rather than queue latency.
//
// The caller supplies the displays (id, root-window pixel rectangle,
// refresh rate) through a lookup, so the display system decides what a
// display is and capture only reads pixels.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Base/Clock.h"
#include "Base/SerialQueue.h"
#include "Platform/Capture/CaptureError.h"
#include "Platform/Image/ImageBuffer.h"
#include "Platform/Video/EncodedSample.h"

namespace tarnwick {

// A rectangle of the root window, in pixels.
struct CaptureRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// One display that can be captured: its id, its pixels in the root window
// (the current mode's size) and its refresh rate. A display may show a
// picture in part of its area only (a mirror of a display of another shape
// covers its source's area widened by black bars): `shown` is that part,
// and the rest of its pictures is black.
struct CaptureDisplay {
  std::uint32_t displayID = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double refreshRate = 60;
  bool isMain = false;
  std::optional<CaptureRect> shown{};
  friend bool operator==(const CaptureDisplay&, const CaptureDisplay&) = default;
};

using CaptureDisplayLookup = std::function<std::vector<CaptureDisplay>()>;

struct CaptureConfiguration {
  std::int32_t width = 0;   // delivered picture size; scaled from the display's
  std::int32_t height = 0;  // pixels when it differs
  MediaTime minimumFrameInterval{1, 60};
  PixelFormat pixelFormat = PixelFormat::nv12VideoRange;
  bool showsCursor = false;
  int queueDepth = 4;  // pictures the stream can have out at once
};

enum class CaptureFrameStatus { complete, idle, blank, suspended, started, stopped };

// How long the stages of one picture took, for measurements.
struct CaptureStageTimes {
  Duration capture{};     // reading the display's pixels
  Duration conversion{};  // scaling and colour conversion
};

struct CapturedFrame {
  CaptureFrameStatus status = CaptureFrameStatus::complete;
  ImageBuffer image;  // set on complete frames
  MediaTime presentationTime;
  std::optional<TimePoint> displayTime;  // when the display showed the picture
  CaptureStageTimes stages;
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Starts delivering frames. Throws Failure<CaptureError>.
  virtual void startCapture() = 0;
  // Stops; no frame is delivered after it returns. Throws
  // Failure<CaptureError> when stopping failed (capture has stopped anyway).
  // Not to be called from the output queue's own tasks.
  virtual void stopCapture() = 0;
};

class ScreenCaptureSystem {
 public:
  using OutputHandler = std::function<void(const CapturedFrame&)>;
  using StopHandler = std::function<void(const CaptureError&)>;

  virtual ~ScreenCaptureSystem() = default;
  // The displays that can be captured now. Throws Failure<CaptureError>
  // (for example when the desktop cannot be reached).
  virtual std::vector<CaptureDisplay> shareableDisplays() = 0;
  // A stream of one display, not started. `output` runs on `outputQueue`;
  // `stopped` runs on any thread when the stream stops on its own. Throws
  // Failure<CaptureError>.
  virtual std::unique_ptr<CaptureStream> makeStream(const CaptureDisplay& display,
                                                    const CaptureConfiguration& configuration, SerialQueue& outputQueue,
                                                    OutputHandler output, StopHandler stopped) = 0;
};

}  // namespace tarnwick
