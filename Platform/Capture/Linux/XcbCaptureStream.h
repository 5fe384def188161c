#pragma once
// One capture stream on its own X connection and thread. The thread waits
// for damage inside the display's rectangle and, at most once per frame
// interval (the longer of the minimum frame interval and the display's
// refresh period), reads the region into shared memory, converts it to NV12
// into a pooled picture and posts the frame to the output queue. While every
// pooled picture is still held downstream it waits instead of queueing. Of
// a display with black bars (a mirror of another shape), only the part with
// a picture is read (ScreenPart), placed in the picture, the rest black.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "Platform/Capture/Linux/Nv12FrameConverter.h"
#include "Platform/Capture/Linux/ShmScreenGrabber.h"
#include "Platform/Capture/ScreenCapture.h"

namespace tarnwick {

class XcbCaptureStream final : public CaptureStream {
 public:
  // Throws Failure<CaptureError>.
  XcbCaptureStream(const std::string& displayName, const CaptureDisplay& display,
                   const CaptureConfiguration& configuration, SerialQueue& outputQueue,
                   ScreenCaptureSystem::OutputHandler output, ScreenCaptureSystem::StopHandler stopped);
  ~XcbCaptureStream() override;

  void startCapture() override;
  void stopCapture() override;

 private:
  void run();
  bool drainEvents();  // true when damage touched the display's rectangle
  void captureFrame();

  CaptureDisplay display_;
  CaptureConfiguration configuration_;
  std::shared_ptr<QueueAnchor> outputQueue_;
  ScreenCaptureSystem::OutputHandler output_;
  ScreenCaptureSystem::StopHandler stopped_;
  Duration interval_{};

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::uint8_t damageEvent_ = 0;
  xcb_damage_damage_t damage_ = 0;
  std::unique_ptr<ShmScreenGrabber> grabber_;
  std::unique_ptr<Nv12FrameConverter> converter_;
  // Where the picture goes when only part of the display is read; the rest is black.
  std::optional<Nv12FrameConverter::Area> placedArea_;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  std::thread thread_;
};

}  // namespace tarnwick
