#pragma once
// One capture stream of a GNOME monitor: a RecordMonitor screen cast with
// the cursor as metadata, its PipeWire buffers read in place and converted
// to NV12 into a pooled picture on the stream's thread. A buffer whose damage
// metadata lists no change is skipped; at most one frame goes out a frame
// interval. While every pooled picture is held downstream, or before the
// interval has passed, the newest buffer is kept and tried again shortly
// (a newer one replaces it), so the last change is never lost and never
// queued behind older ones.

#include <atomic>
#include <memory>
#include <string>

#include "Platform/Capture/Linux/Nv12FrameConverter.h"
#include "Platform/Capture/ScreenCapture.h"

namespace tarnwick {

class MutterCursorState;
class MutterScreenCast;
class PipeWireVideoStream;
struct PipeWireVideoFrame;

class GnomeCaptureStream final : public CaptureStream {
 public:
  // Throws Failure<CaptureError>.
  GnomeCaptureStream(std::shared_ptr<MutterCursorState> cursor, const CaptureDisplay& display,
                     const CaptureConfiguration& configuration, SerialQueue& outputQueue,
                     ScreenCaptureSystem::OutputHandler output, ScreenCaptureSystem::StopHandler stopped);
  ~GnomeCaptureStream() override;

  void startCapture() override;
  void stopCapture() override;

 private:
  enum class Disposition { done, hold };
  Disposition receive(const PipeWireVideoFrame& frame);  // on the stream's thread
  void noteCursor(const PipeWireVideoFrame& frame);

  std::shared_ptr<MutterCursorState> cursor_;
  CaptureDisplay display_;
  CaptureConfiguration configuration_;
  std::shared_ptr<QueueAnchor> outputQueue_;
  ScreenCaptureSystem::OutputHandler output_;
  ScreenCaptureSystem::StopHandler stopped_;
  Duration interval_{};
  std::string connector_;
  std::int32_t originX_ = 0;  // the monitor's place in global coordinates
  std::int32_t originY_ = 0;
  std::int32_t pixelWidth_ = 0;
  std::int32_t pixelHeight_ = 0;
  std::unique_ptr<Nv12FrameConverter> converter_;

  // The stream's thread only, from start to stop:
  bool dirty_ = true;  // a change not yet delivered; the first frame shows the display
  TimePoint next_{};

  std::shared_ptr<std::atomic<bool>> delivering_;  // false once stopped: posted frames are dropped
  std::unique_ptr<MutterScreenCast> cast_;
  std::unique_ptr<PipeWireVideoStream> stream_;
  bool started_ = false;
};

}  // namespace tarnwick
