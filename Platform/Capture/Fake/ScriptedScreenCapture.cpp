/*
 * Stands in for a capture backend under a test's control. `makeStream` stores its arguments in a
 * record that both the returned stream and the `streams` list share, so a test can drive and
 * inspect a stream even after its owner has dropped it. Frames go through the output queue, while
 * a stop with an error calls the handler directly.
 */
#include "Platform/Capture/Fake/ScriptedScreenCapture.h"

#include <cstring>

#include "Base/Error.h"

namespace tarnwick {

namespace {

class ScriptedCaptureStream final : public CaptureStream {
 public:
  explicit ScriptedCaptureStream(std::shared_ptr<ScriptedCaptureStreamRecord> record) : record_(std::move(record)) {}
  void startCapture() override {
    // Raises before `started` is set, so after a failed start no frames are delivered.
    if (record_->startError) raise(*record_->startError);
    record_->started = true;
  }
  void stopCapture() override {
    // Both flags change before the error is raised, so a stop that fails still ends delivery.
    record_->stopRequested = true;
    record_->started = false;
    if (record_->stopError) raise(*record_->stopError);
  }

 private:
  std::shared_ptr<ScriptedCaptureStreamRecord> record_;
};

}  // namespace

// `started` is tested twice: here, and again when the queue runs the block, so a frame still
// queued when the stream stops is dropped. The block holds a bare `this`, so the record must
// outlive it.
void ScriptedCaptureStreamRecord::deliver(CapturedFrame frame) {
  if (!started) return;
  outputQueue->post([this, frame = std::move(frame)] {
    if (started) output(frame);
  });
}

void ScriptedCaptureStreamRecord::deliverPicture(MediaTime presentationTime, std::optional<TimePoint> displayTime,
                                                 std::uint8_t luma) {
  auto image = ImageBuffer::create(configuration.pixelFormat, std::size_t(configuration.width),
                                   std::size_t(configuration.height));
  if (image && image->format() == PixelFormat::nv12VideoRange) {
    const ImagePlane y = image->plane(0);
    const ImagePlane uv = image->plane(1);
    std::memset(y.data, luma, y.bytesPerRow * y.height);
    // Chroma 128 is neutral, which leaves a plain grey picture of the given luma.
    std::memset(uv.data, 128, uv.bytesPerRow * uv.height);
  }
  CapturedFrame frame;
  // If the picture can't be created, the frame still goes out, with an empty image.
  frame.image = image ? *image : ImageBuffer();
  frame.presentationTime = presentationTime;
  frame.displayTime = displayTime;
  deliver(std::move(frame));
}

void ScriptedCaptureStreamRecord::stopWithError(CaptureError error) {
  // Cleared before the handler runs, so frames still queued are dropped.
  started = false;
  if (stopped) stopped(error);
}

std::vector<CaptureDisplay> ScriptedScreenCaptureSystem::shareableDisplays() {
  // Counted first, so a lookup whose script throws counts too.
  ++lookups;
  return displays();
}

std::unique_ptr<CaptureStream> ScriptedScreenCaptureSystem::makeStream(const CaptureDisplay& display,
                                                                       const CaptureConfiguration& configuration,
                                                                       SerialQueue& outputQueue, OutputHandler output,
                                                                       StopHandler stopped) {
  // Raises before a record exists, so `streams` lists only streams that were really made.
  if (makeStreamError) raise(*makeStreamError);
  auto record = std::make_shared<ScriptedCaptureStreamRecord>();
  record->display = display;
  record->configuration = configuration;
  record->outputQueue = outputQueue.anchor();
  record->output = std::move(output);
  record->stopped = std::move(stopped);
  streams.push_back(record);
  return std::make_unique<ScriptedCaptureStream>(record);
}

}  // namespace tarnwick
