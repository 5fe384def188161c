/*
 * Turns the buffers of a mutter screen cast into NV12 frames and keeps that cast on the right
 * monitor. The constructor picks the source, startCapture opens it, and from then on receive runs
 * on the stream's thread and posts finished frames to the output queue. A follower thread sleeps
 * until the mirror record changes or mutter ends the stream, then replaces the cast. The cast and
 * stream change only under streamMutex_, the wake-up flags have their own mutex in follow_, and
 * delivering_ tells all sides whether frames are still wanted.
 */
#include "Platform/Capture/Linux/Gnome/GnomeCaptureStream.h"

#include <algorithm>

#include "Base/Error.h"
#include "Platform/Capture/Linux/CaptureTiming.h"
#include "Platform/Display/MirrorFit.h"
#include "Platform/Mutter/Linux/MutterCursorState.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"
#include "Platform/Mutter/Linux/MutterMirrors.h"
#include "Platform/Mutter/Linux/MutterScreenCast.h"
#include "Platform/Mutter/Linux/PipeWireVideoStream.h"

namespace tarnwick {

namespace {

[[noreturn]] void fail(const std::string& text) { raise(CaptureError::failed(text)); }

// How soon a kept buffer is tried again: as often as the X11 capture looks
// for a free picture.
constexpr std::chrono::milliseconds retryInterval{1};
// open waits this long with streamMutex_ held, so a start, or a stop that joins the follower, can
// block for up to five seconds.
constexpr std::chrono::milliseconds formatTimeout{5000};
// How long a stream that mutter ended waits for its display to be shown again.
constexpr int rearrangeAttempts = 20;
// Twenty pauses make about two seconds, plus the time the display state takes to read.
constexpr std::chrono::milliseconds rearrangePause{100};

}  // namespace

GnomeCaptureStream::GnomeCaptureStream(std::shared_ptr<MutterCursorState> cursor,
                                       std::shared_ptr<MutterMirrors> mirrors, const CaptureDisplay& display,
                                       const CaptureConfiguration& configuration, SerialQueue& outputQueue,
                                       ScreenCaptureSystem::OutputHandler output,
                                       ScreenCaptureSystem::StopHandler stopped)
    : cursor_(std::move(cursor)),
      mirrors_(std::move(mirrors)),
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
  // Without a match connector_ stays empty, currentSource then finds nothing, and the constructor
  // throws below.
  for (const auto& monitor : state->monitors)
    if (displayIDForConnector(monitor.connector) == display.displayID) connector_ = monitor.connector;
  auto source = currentSource();
  if (!source) fail("The display to capture is not shown by GNOME.");
  source_ = *source;
  // A queue depth of zero or less still asks for one picture, as without a free one receive would
  // hold every buffer.
  converter_ = std::make_unique<Nv12FrameConverter>(configuration.width, configuration.height,
                                                    std::max(1, configuration.queueDepth));
}

// stopCapture also works on a stream that never started or has already stopped. An exception
// leaving a destructor would end the process, so it is swallowed.
GnomeCaptureStream::~GnomeCaptureStream() {
  try {
    stopCapture();
  } catch (...) {
  }
}

// Reads the layout afresh on each call. A mirrored monitor comes first; if GNOME does not show it,
// the display's own monitor is used.
std::optional<GnomeCaptureStream::Source> GnomeCaptureStream::currentSource() const {
  if (connector_.empty()) return std::nullopt;
  auto bus = MutterBus::open();
  auto state = bus ? MutterDisplayState::read(*bus) : std::nullopt;
  if (!state) return std::nullopt;
  const MutterLogicalMonitor* primary = state->primary();
  const auto sourceOf = [&](const std::string& connector) -> std::optional<Source> {
    const MutterMonitor* monitor = state->monitor(connector);
    const MutterMode* mode = monitor ? monitor->currentMode() : nullptr;
    const MutterLogicalMonitor* logical = state->logicalMonitorOf(connector);
    if (!mode || !logical) return std::nullopt;
    Source s;
    s.connector = connector;
    s.pixelWidth = mode->width;
    s.pixelHeight = mode->height;
    // Origins count from the primary monitor: with the primary at x 2420 and this monitor at 0,
    // originX is -2420.
    s.originX = logical->x - (primary ? primary->x : 0);
    s.originY = logical->y - (primary ? primary->y : 0);
    s.area = {0, 0, configuration_.width, configuration_.height};
    return s;
  };
  if (auto shown = mirrors_ ? mirrors_->sourceOf(connector_) : std::nullopt)
    if (auto s = sourceOf(*shown)) {
      // For example, 1920 × 1080 fitted into 2420 × 1668 gives 2420 × 1360 at row 154. An empty
      // fit keeps the whole picture as the area.
      const MirrorFit fit = MirrorFit::of(s->pixelWidth, s->pixelHeight, configuration_.width, configuration_.height);
      if (!fit.empty()) s->area = {fit.x, fit.y, fit.width, fit.height};
      return s;
    }
  return sourceOf(connector_);
}

// No stream may be running here, since source_ and dirty_ are written without a lock against its
// thread. Both are set before connecting because frames can arrive at once.
std::optional<std::string> GnomeCaptureStream::open(const Source& source) {
  source_ = source;
  dirty_ = true;  // the first picture of a source shows it
  std::string error;
  MutterScreenCast::Source cast;
  cast.monitorConnectors = {source.connector};
  cast.cursorMode = configuration_.showsCursor ? MutterCursorMode::embedded : MutterCursorMode::metadata;
  cast_ = MutterScreenCast::open(cast, error);
  if (!cast_) return "GNOME refused to share the screen: " + error;
  const auto frames = [this](const PipeWireVideoFrame& frame) {
    return receive(frame) == Disposition::hold ? PipeWireVideoStream::Disposition::hold
                                               : PipeWireVideoStream::Disposition::done;
  };
  // mutter ends a monitor's stream when the layout changes; the follower
  // opens it again, or stops the capture when the display has gone.
  const auto ended = [follow = follow_](const std::string& reason) {
    // Only the reason is noted; the follower does the closing. A reason noted before the follower
    // starts is not lost, because its wait checks the flag first.
    std::lock_guard guard(follow->mutex);
    follow->ended = reason;
    follow->changed.notify_all();
  };
  const PipeWireVideoStream::Format format{
      source.pixelWidth, source.pixelHeight,
      interval_.count() > 0 ? 1.0 / std::chrono::duration<double>(interval_).count() : display_.refreshRate};
  stream_ = PipeWireVideoStream::connect(cast_->pipeWireNode(), format, retryInterval, frames, ended, error);
  if (!stream_ || !stream_->waitForFormat(formatTimeout)) {
    stream_.reset();
    cast_.reset();
    return "GNOME's screen cast could not be read: " + (error.empty() ? "no format was agreed." : error);
  }
  return std::nullopt;
}

// Works once per object: started_ stays set after a failed start and after a stop.
void GnomeCaptureStream::startCapture() {
  if (started_) fail("The capture stream was already started.");
  started_ = true;
  {
    std::lock_guard guard(streamMutex_);
    // The first frame is due at once. This and delivering_ are set before open, or an early frame
    // could be dropped and a still screen might send no other.
    next_ = steadyClock().now();
    delivering_->store(true);
    if (auto error = open(source_)) {
      delivering_->store(false);
      fail(*error);
    }
  }
  if (mirrors_)
    watch_ = mirrors_->watch([follow = follow_] {
      std::lock_guard guard(follow->mutex);
      follow->pending = true;
      follow->changed.notify_all();
    });
  follower_ = std::thread([this] { follow(); });
}

// True also while the monitor has no logical monitor, which tells a rearrangement from a display
// that has gone.
bool GnomeCaptureStream::ownMonitorOnline() const {
  auto bus = MutterBus::open();
  auto state = bus ? MutterDisplayState::read(*bus) : std::nullopt;
  return state && state->monitor(connector_);
}

void GnomeCaptureStream::follow() {
  for (;;) {
    std::optional<std::string> ended;
    {
      std::unique_lock lock(follow_->mutex);
      follow_->changed.wait(lock, [&] { return follow_->pending || follow_->ended || follow_->stopping; });
      if (follow_->stopping) return;
      // Cleared before the layout is read, so a change that arrives during the read wakes the loop
      // again.
      follow_->pending = false;
      ended = std::exchange(follow_->ended, std::nullopt);
    }
    // While mutter rearranges its monitors a moment passes without a logical
    // monitor for the display; a display that went is not waited for.
    auto next = currentSource();
    for (int attempt = 0; !next && attempt < rearrangeAttempts && delivering_->load() && ownMonitorOnline();
         ++attempt) {
      std::this_thread::sleep_for(rearrangePause);
      next = currentSource();
    }
    std::lock_guard guard(streamMutex_);
    // A stop may have come during the wait above, and nothing may be opened after it.
    if (!delivering_->load()) return;
    if (!next) {
      // The exchange lets the stop handler run at most once, and not when stopCapture cleared the
      // flag first.
      if (delivering_->exchange(false) && stopped_)
        stopped_(
            CaptureError::failed("GNOME's screen cast ended: " + ended.value_or("the display is no longer shown")));
      return;
    }
    // A record change that leads to the same source needs no new cast. An ended stream is replaced
    // even when its source is unchanged.
    if (!ended && *next == source_ && stream_) continue;
    // The old stream's handlers have run for the last time once it is gone.
    stream_.reset();
    cast_.reset();
    // The last position was computed with the old source's origin, so it is withdrawn until the
    // new stream reports one.
    if (cursor_) cursor_->pointerLeft(display_.displayID);
    if (auto error = open(*next)) {
      if (delivering_->exchange(false) && stopped_) stopped_(CaptureError::failed(*error));
      return;
    }
  }
}

// The order matters: the flags go first so that the follower leaves its wait or retry loop, and it
// is joined before streamMutex_ is taken, because it may need that mutex to finish.
void GnomeCaptureStream::stopCapture() {
  delivering_->store(false);  // the follower opens nothing more
  {
    std::lock_guard guard(follow_->mutex);
    follow_->stopping = true;
    follow_->changed.notify_all();
  }
  if (follower_.joinable()) follower_.join();
  // watch_ is nonzero only if mirrors_ was given, and the exchange keeps a second stop from
  // unwatching again.
  if (watch_ != 0) mirrors_->unwatch(std::exchange(watch_, 0));
  {
    std::lock_guard guard(streamMutex_);
    stream_.reset();  // no handler runs after this
    cast_.reset();
  }
  // Comes after the stream is gone, so no late handler can put the pointer back.
  if (cursor_) cursor_->pointerLeft(display_.displayID);
}

void GnomeCaptureStream::noteCursor(const PipeWireVideoFrame& frame) {
  if (!cursor_ || !frame.cursor) return;
  const PipeWireCursor& c = *frame.cursor;
  if (c.inside) {
    // With originX 1920, a pointer at 100 in the monitor is reported at 2020.
    cursor_->pointerAt(display_.displayID, source_.originX + c.x, source_.originY + c.y);
  } else {
    cursor_->pointerLeft(display_.displayID);
  }
  // No picture means the cursor's look is not reported with this frame, so the last one stands; an
  // empty picture means hidden.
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
  // Comes before every return, so pointer moves are reported even when the screen itself is
  // unchanged.
  noteCursor(frame);
  if (!frame.pixels) return Disposition::done;
  // Stays set until a conversion succeeds, so a change survives when its held buffer is replaced
  // by a newer one that lists no damage.
  if (frame.changed) dirty_ = true;
  if (!dirty_) return Disposition::done;  // nothing new on the screen
  const TimePoint shown = steadyClock().now();
  if (shown < next_ || !converter_->hasFreePicture()) return Disposition::hold;
  // The stream's mapped buffer, read in place; it stays ours until we return.
  auto* pixels = const_cast<std::uint8_t*>(frame.pixels);
  // The deleter does nothing because the stream owns the memory. The wrapper must not outlive this
  // call; only the converted picture is passed on.
  auto bgra = ImageBuffer::wrap(std::shared_ptr<void>(pixels, [](void*) {}), PixelFormat::bgra,
                                static_cast<std::size_t>(frame.width), static_cast<std::size_t>(frame.height),
                                {pixels, nullptr}, {static_cast<std::size_t>(frame.bytesPerRow), 0});
  if (!bgra) return Disposition::done;
  auto nv12 = converter_->convert(*bgra, source_.area);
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
  // The task holds its own copies and not this, so it may run after the stream object is gone.
  outputQueue_->post([output = output_, delivering = delivering_, captured = std::move(captured)] {
    if (delivering->load()) output(captured);
  });
  return Disposition::done;
}

}  // namespace tarnwick
