#include "Platform/Capture/Linux/Gnome/GnomeCaptureStream.h"

#include <algorithm>

#include "Base/Error.h"
#include "Platform/Capture/Linux/CaptureTiming.h"
#include "Platform/Mutter/Linux/MutterCursorState.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"
#include "Platform/Mutter/Linux/MutterScreenCast.h"
#include "Platform/Mutter/Linux/PipeWireVideoStream.h"

namespace tarnwick {

namespace {

[[noreturn]] void fail(const std::string& text) { raise(CaptureError::failed(text)); }

// How soon a kept buffer is tried again: as often as the X11 capture looks
// for a free picture.
constexpr std::chrono::milliseconds retryInterval{1};
constexpr std::chrono::milliseconds formatTimeout{5000};

}  // namespace

GnomeCaptureStream::GnomeCaptureStream(std::shared_ptr<MutterCursorState> cursor, const CaptureDisplay& display,
                                       const CaptureConfiguration& configuration, SerialQueue& outputQueue,
                                       ScreenCaptureSystem::OutputHandler output,
                                       ScreenCaptureSystem::StopHandler stopped)
    : cursor_(std::move(cursor)),
      display_(display),
      configuration_(configuration),
      outputQueue_(outputQueue.anchor()),
      output_(std::move(output)),
      stopped_(std::move(stopped)),
      interval_(captureFrameInterval(configuration, display.refreshRate)),
      delivering_(std::make_shared<std::atomic<bool>>(false)) {
  if (configuration.pixelFormat != PixelFormat::nv12VideoRange) fail("Capture delivers NV12 pictures only.");
  auto bus = MutterBus::open();
  auto state = bus ? MutterDisplayState::read(*bus) : std::nullopt;
  if (!state) fail("GNOME's display configuration cannot be read.");
  for (const auto& monitor : state->monitors)
    if (displayIDForConnector(monitor.connector) == display.displayID) connector_ = monitor.connector;
  const MutterMonitor* monitor = state->monitor(connector_);
  const MutterMode* mode = monitor ? monitor->currentMode() : nullptr;
  const MutterLogicalMonitor* logical = state->logicalMonitorOf(connector_);
  const MutterLogicalMonitor* primary = state->primary();
  if (!mode || !logical) fail("The display to capture is not shown by GNOME.");
  pixelWidth_ = mode->width;
  pixelHeight_ = mode->height;
  originX_ = logical->x - (primary ? primary->x : 0);
  originY_ = logical->y - (primary ? primary->y : 0);
  converter_ = std::make_unique<Nv12FrameConverter>(configuration.width, configuration.height,
                                                    std::max(1, configuration.queueDepth));
}

GnomeCaptureStream::~GnomeCaptureStream() {
  try {
    stopCapture();
  } catch (...) {
  }
}

void GnomeCaptureStream::startCapture() {
  if (started_) fail("The capture stream was already started.");
  started_ = true;
  std::string error;
  MutterScreenCast::Source source;
  source.monitorConnectors = {connector_};
  source.cursorMode = configuration_.showsCursor ? MutterCursorMode::embedded : MutterCursorMode::metadata;
  cast_ = MutterScreenCast::open(source, error);
  if (!cast_) fail("GNOME refused to share the screen: " + error);
  dirty_ = true;
  next_ = steadyClock().now();
  delivering_->store(true);
  const auto frames = [this](const PipeWireVideoFrame& frame) {
    return receive(frame) == Disposition::hold ? PipeWireVideoStream::Disposition::hold
                                               : PipeWireVideoStream::Disposition::done;
  };
  const auto ended = [this, delivering = delivering_](const std::string& reason) {
    if (delivering->exchange(false) && stopped_) stopped_(CaptureError::failed("GNOME's screen cast ended: " + reason));
  };
  const PipeWireVideoStream::Format format{
      pixelWidth_, pixelHeight_,
      interval_.count() > 0 ? 1.0 / std::chrono::duration<double>(interval_).count() : display_.refreshRate};
  stream_ = PipeWireVideoStream::connect(cast_->pipeWireNode(), format, retryInterval, frames, ended, error);
  if (!stream_ || !stream_->waitForFormat(formatTimeout)) {
    delivering_->store(false);
    stream_.reset();
    cast_.reset();
    fail("GNOME's screen cast could not be read: " + (error.empty() ? "no format was agreed." : error));
  }
}

void GnomeCaptureStream::stopCapture() {
  delivering_->store(false);
  stream_.reset();  // no handler runs after this
  cast_.reset();
  if (cursor_) cursor_->pointerLeft(display_.displayID);
}

void GnomeCaptureStream::noteCursor(const PipeWireVideoFrame& frame) {
  if (!cursor_ || !frame.cursor) return;
  const PipeWireCursor& c = *frame.cursor;
  if (c.inside) {
    cursor_->pointerAt(display_.displayID, originX_ + c.x, originY_ + c.y);
  } else {
    cursor_->pointerLeft(display_.displayID);
  }
  if (!c.picture) return;
  CursorPicture picture;
  if (c.picture->empty()) {
    // A hidden cursor: one transparent pixel, as X11 shows one.
    picture.width = 1;
    picture.height = 1;
    picture.pixels.assign(4, 0);
  } else {
    picture.width = c.width;
    picture.height = c.height;
    picture.hotspotX = c.hotspotX;
    picture.hotspotY = c.hotspotY;
    picture.pixels = *c.picture;
  }
  cursor_->pictureChanged(std::move(picture));
}

GnomeCaptureStream::Disposition GnomeCaptureStream::receive(const PipeWireVideoFrame& frame) {
  noteCursor(frame);
  if (!frame.pixels) return Disposition::done;
  if (frame.changed) dirty_ = true;
  if (!dirty_) return Disposition::done;  // nothing new on the screen
  const TimePoint shown = steadyClock().now();
  if (shown < next_ || !converter_->hasFreePicture()) return Disposition::hold;
  // The stream's mapped buffer, read in place; it stays ours until we return.
  auto* pixels = const_cast<std::uint8_t*>(frame.pixels);
  auto bgra = ImageBuffer::wrap(std::shared_ptr<void>(pixels, [](void*) {}), PixelFormat::bgra,
                                static_cast<std::size_t>(frame.width), static_cast<std::size_t>(frame.height),
                                {pixels, nullptr}, {static_cast<std::size_t>(frame.bytesPerRow), 0});
  if (!bgra) return Disposition::done;
  auto nv12 = converter_->convert(*bgra);
  if (!nv12) return Disposition::hold;
  dirty_ = false;
  // On the frame grid while changes keep coming; after a pause the grid
  // starts again from this frame.
  next_ += interval_;
  if (next_ <= shown) next_ = shown + interval_;
  CapturedFrame captured;
  captured.status = CaptureFrameStatus::complete;
  captured.image = std::move(*nv12);
  captured.presentationTime = capturePresentationTime(shown);
  captured.displayTime = shown;
  captured.stages = {Duration{}, steadyClock().now() - shown};
  outputQueue_->post([output = output_, delivering = delivering_, captured = std::move(captured)] {
    if (delivering->load()) output(captured);
  });
  return Disposition::done;
}

}  // namespace tarnwick
