/*
 * Captures a display, encodes its pictures as video and hands the packets to a callback, holding
 * pictures back while the network or the encoder is behind. make picks a display and has the
 * encoder and capture stream built; after start, a picture passes through admit, encode,
 * handleEncodedFrame and send. The newest picture stays in lastFrame_, so encodeWaitingFrame can
 * encode it later and the refinement timer can encode it again while the screen is still.
 * Counters, bit rate and the keyframe flag are guarded by lock_, while timer work and waiting
 * pictures are handled on queue_. stop ends capture first, then drains the encoder on that queue.
 */
#include "TarnwickHost/Streaming/ScreenStreamer.h"

#include <algorithm>
#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <cstdio>
#include <limits>
#include <numeric>
#include <utility>

#include "Base/Coroutines.h"
#include "Base/Error.h"
#include "Base/FreedMemory.h"
#include "Base/OnceCompletion.h"
#include "Base/ThreadQueue.h"
#include "HostCore/VideoEncoding.h"
#include "HostCore/VideoQueueBudget.h"
#include "TarnwickHost/Streaming/VideoPreferences.h"

namespace tarnwick {

namespace {

// Gives 0 when the times are out of order, so a display time ahead of the clock cannot pull the
// summed delays down.
double milliseconds(TimePoint from, TimePoint to) {
  if (to <= from) return 0;
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// pts + 1/frameRate, exact in the common timescale when it fits.
MediaTime addFrameInterval(MediaTime pts, int frameRate) {
  if (!pts.isValid() || frameRate <= 0) return pts;
  // With pts 500/1000 at 60 frames per second the common timescale is 3000, giving 1500 + 50 =
  // 1550/3000. A timescale of 1,000,000,000 would need 3,000,000,000, which does not fit 32 bits,
  // so the fallback adds a truncated 16,666,666 instead.
  const std::int64_t common = std::lcm(std::int64_t(pts.timescale), std::int64_t(frameRate));
  if (common <= std::numeric_limits<std::int32_t>::max())
    return {pts.value * (common / pts.timescale) + common / frameRate, std::int32_t(common)};
  return {pts.value + pts.timescale / frameRate, pts.timescale};
}

// Truncates, then clears the lowest bit, since NV12 stores colour at half the resolution in both
// directions: 1366 at scale 0.5 is 683, which becomes 682.
std::int64_t evenScaled(std::int64_t native, double scale) {
  return static_cast<std::int64_t>(double(native) * scale) & ~std::int64_t(1);
}

}  // namespace

ScreenStreamer::ScreenStreamer(Private, ScreenStreamerServices services, const CaptureDisplay& display,
                               std::int64_t width, std::int64_t height, VideoCodec codec, int frameRate,
                               QueuedBytes queuedBytes, PacketHandler onPacket)
    : services_(std::move(services)),
      queue_(services_.queue ? services_.queue : std::make_shared<ThreadQueue>(std::string(queueLabel))),
      clock_(queue_->clock()),
      displayID_(display.displayID),
      frameRate_(frameRate),
      codec_(codec),
      queuedBytes_(std::move(queuedBytes)),
      onPacket_(std::move(onPacket)) {
  // The first statistics window opens at construction, not at the first picture.
  timing_.windowStart = clock_.now();
  const std::int64_t nativeWidth = display.width;
  const std::int64_t nativeHeight = display.height;
  double scale = 1.0;
  // One scale serves both sides, so the shape is kept apart from rounding, and the cap of 1.0
  // means a picture is never enlarged. A 2560x1440 display asked to fit 1280x1000 takes min(0.5,
  // 0.69) and becomes 1280x720. A requested size below 1 on either side leaves the native size.
  if (width >= 1 && height >= 1 && nativeWidth > 0 && nativeHeight > 0)
    scale = std::min({double(width) / double(nativeWidth), double(height) / double(nativeHeight), 1.0});
  width_ = evenScaled(nativeWidth, scale);
  height_ = evenScaled(nativeHeight, scale);
  maximumBitRate_ = frameRate_ >= 61 ? 60'000'000 : 40'000'000;
  bitRate_ = maximumBitRate_;
}

ScreenStreamer::~ScreenStreamer() {
  // The stream goes before the encoder because its frames are what feed the encoder.
  refineTimer_.cancel();
  stream_.reset();
  encoder_.reset();
  // A session's capture pictures and encoder frames run to tens of
  // megabytes; hand them back rather than keep them for the next session.
  returnFreedMemoryToSystem();
}

std::shared_ptr<ScreenStreamer> ScreenStreamer::create(ScreenStreamerServices services, const CaptureDisplay& display,
                                                       std::int64_t width, std::int64_t height, VideoCodec codec,
                                                       int frameRate, QueuedBytes queuedBytes, PacketHandler onPacket) {
  // Construction takes two steps because weak_from_this gives nothing until a shared_ptr owns the
  // object, and the capture handlers need it.
  auto streamer = std::make_shared<ScreenStreamer>(Private{}, std::move(services), display, width, height, codec,
                                                   frameRate, std::move(queuedBytes), std::move(onPacket));
  streamer->buildEncoderAndStream(display);
  return streamer;
}

void ScreenStreamer::buildEncoderAndStream(const CaptureDisplay& display) {
  VideoEncoding::ConfiguredSession configured;
  const std::int64_t rate = bitRate();
  try {
    configured = VideoEncoding::configuredSession(services_.encoders, codec_, width_, height_, frameRate_, rate,
                                                  preferredRateControl(services_.settings));
  } catch (const Failure<VideoEncodingError>& failure) {
    // Callers of make and create see an encoder failure as a ScreenStreamerError carrying the
    // encoder's status.
    raise(ScreenStreamerError::encoder(failure.value().status));
  }
  encoder_ = std::move(configured.session);
  log(std::string(name(codec_)) + " encoder with " + std::string(rawValue(configured.rateControl)) + " rate control");

  CaptureConfiguration configuration;
  configuration.width = std::int32_t(width_);
  configuration.height = std::int32_t(height_);
  configuration.minimumFrameInterval = {1, frameRate_};
  configuration.pixelFormat = PixelFormat::nv12VideoRange;
  configuration.showsCursor = false;  // the device draws the cursor from cursor messages
  configuration.queueDepth = 4;
  // The streamer owns the stream and the stream holds these handlers, so a strong reference here
  // would be a cycle that keeps both alive.
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  stream_ = services_.capture.makeStream(
      display, configuration, *queue_,
      [weak](const CapturedFrame& frame) {
        if (auto self = weak.lock()) self->admit(frame);
      },
      [weak](const CaptureError& error) {
        if (auto self = weak.lock()) self->captureStopped(error);
      });
}

asio::awaitable<std::shared_ptr<ScreenStreamer>> ScreenStreamer::make(ScreenStreamerServices services,
                                                                      std::optional<std::uint32_t> displayID,
                                                                      std::int64_t width, std::int64_t height,
                                                                      VideoCodec codec, int frameRate,
                                                                      QueuedBytes queuedBytes, PacketHandler onPacket) {
  // Each round looks the displays up afresh, because one that is asleep or newly made may appear
  // between rounds. A failing call has slept lookupAttempts times, the last time just before it
  // raises.
  for (int attempt = 0;; ++attempt) {
    const std::vector<CaptureDisplay> displays = services.capture.shareableDisplays();
    auto mainOrFirst = [&]() -> std::optional<CaptureDisplay> {
      for (const CaptureDisplay& d : displays)
        if (d.isMain) return d;
      if (displays.empty()) return std::nullopt;
      return displays.front();
    };
    std::optional<CaptureDisplay> chosen;
    if (!displayID) {
      chosen = mainOrFirst();
    } else {
      for (const CaptureDisplay& d : displays)
        if (d.displayID == *displayID) chosen = d;
      // A requested display gets lookupsForNewDisplay rounds to turn up; from then on the main
      // display, or else the first, stands in for it.
      if (!chosen && attempt >= lookupsForNewDisplay) chosen = mainOrFirst();
    }
    if (chosen)
      co_return create(services, *chosen, width, height, codec, frameRate, std::move(queuedBytes), std::move(onPacket));
    if (services.log)
      services.log("No display yet (attempt " + std::to_string(attempt + 1) + "); waiting for it to wake");
    // Cancelling the wait ends the lookup with operation_aborted rather than a
    // ScreenStreamerError, so callers can tell it from a missing display.
    if (co_await sleepFor(lookupPause) == SleepResult::cancelled)
      throw asio::system_error(asio::error::operation_aborted);
    if (attempt == lookupAttempts - 1)
      raise(services.screenIsLocked && services.screenIsLocked() ? ScreenStreamerError::screenLocked()
                                                                 : ScreenStreamerError::noDisplay());
  }
}

void ScreenStreamer::start() { stream_->startCapture(); }

namespace {

// A free coroutine that takes the streamer by value, so its frame keeps the streamer, and with it
// the stream and queue it was given by pointer and reference, alive until the clean-up has run.
asio::awaitable<void> stopStreamer(std::shared_ptr<ScreenStreamer> self, CaptureStream* stream, SerialQueue& queue,
                                   UniqueFunction<void()> cleanUp) {
  try {
    if (stream) stream->stopCapture();
  } catch (...) {  // a failed stop has stopped all the same
  }
  // The clean-up is posted rather than run here, so it follows work already on the queue and
  // cannot overlap a refinement or a waiting encode.
  OnceCompletion<void> done;
  queue.post([self, done, cleanUp = std::move(cleanUp)]() mutable {
    cleanUp();
    done.complete();
  });
  co_await done.wait();
}

}  // namespace

asio::awaitable<void> ScreenStreamer::stop() {
  return stopStreamer(shared_from_this(), stream_.get(), *queue_, [this] {
    refineTimer_.cancel();
    refineTimer_ = {};
    // A timer callback that slipped past cancel sees a newer generation and returns. With
    // lastFrame_ empty, an encodeWaitingFrame posted later also does nothing, so neither reaches
    // the ended encoder.
    ++refineGeneration_;
    lastFrame_.reset();
    waitingForRoom_ = false;
    // Every frame in flight is output and handed on before the encoder ends.
    encoder_->completeFrames();
    encoder_->invalidate();
  });
}

void ScreenStreamer::setOnStop(StopHandler onStop) {
  MutexLock hold(onStopLock_);
  onStop_ = std::move(onStop);
}

void ScreenStreamer::setOnCaptureFailure(control::StreamControl::StopHandler onStop) {
  // An empty handler is passed on as empty; wrapped in the lambda below it would look set, and
  // captureStopped would call through to nothing.
  if (!onStop) {
    setOnStop(nullptr);
    return;
  }
  setOnStop([onStop = std::move(onStop)](const CaptureError& error) {
    onStop(std::make_exception_ptr(Failure<CaptureError>(error)));
  });
}

ScreenStreamer::RecentCounts ScreenStreamer::takeRecentCounts() {
  // Reading also resets, so each call gets the counts since the previous one. These are separate
  // from timing_, which recordEncodedFrame resets on its own schedule.
  MutexLock hold(lock_);
  return std::exchange(recent_, RecentCounts{});
}

std::int64_t ScreenStreamer::bitRate() const {
  MutexLock hold(lock_);
  return bitRate_;
}

void ScreenStreamer::setBitRate(std::int64_t bitRate) {
  {
    // The lock is let go before the encoder is called. The stored rate also moves the limit that
    // hasNetworkRoom applies.
    MutexLock hold(lock_);
    bitRate_ = bitRate;
  }
  encoder_->setProperty(EncoderProperty::averageBitRate, bitRate);
}

void ScreenStreamer::requestKeyframe() {
  // Encodes nothing by itself: the next encode consumes the flag, so several requests before it
  // yield one keyframe.
  MutexLock hold(lock_);
  forceKeyframe_ = true;
}

std::int64_t ScreenStreamer::framesInEncoder() const {
  MutexLock hold(lock_);
  return framesInEncoder_;
}

void ScreenStreamer::channelHasRoom() {
  // A cheap early exit for when no picture is waiting. The exchange below then lets just one of
  // several simultaneous callers post the encode.
  if (!waitingForRoom_.load() || !hasNetworkRoom()) return;
  if (!waitingForRoom_.exchange(false)) return;
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  queue_->post([weak] {
    if (auto self = weak.lock()) self->encodeWaitingFrame();
  });
}

void ScreenStreamer::admit(const CapturedFrame& frame) {
  // Only complete pictures count; idle, blank, suspended, started and
  // stopped frames are neither counted nor encoded.
  if (frame.status != CaptureFrameStatus::complete || !frame.image) return;
  const TimePoint captureTime = frame.displayTime.value_or(clock_.now());
  {
    MutexLock hold(lock_);
    ++timing_.captured;
    ++recent_.captured;
  }
  // Stored before the checks for room, so a picture skipped below is still the one that a
  // refinement or a waiting encode sends later.
  lastFrame_ = LastFrame{frame.image, frame.presentationTime};
  restartRefinement(refinementCount);

  // Asked before lock_ is taken, because hasNetworkRoom takes that lock itself through bitRate.
  const bool room = hasNetworkRoom();
  bool encodeNow = false;
  {
    MutexLock hold(lock_);
    if (!room) {
      ++timing_.skipped;
      ++recent_.skipped;
      return;
    }
    encodeNow = framesInEncoder_ < maximumFramesInEncoder;
    if (!encodeNow) ++timing_.encoderBusy;
  }
  if (!encodeNow) {
    waitingForEncoder_ = true;  // encodeWaitingFrame takes it when a slot frees
    return;
  }
  waitingForEncoder_ = false;
  waitingForRoom_ = false;
  encode(frame.image, frame.presentationTime, captureTime);
}

bool ScreenStreamer::hasNetworkRoom() {
  // Without a queuedBytes callback the queue counts as empty.
  const std::int64_t queued = queuedBytes_ ? queuedBytes_() : 0;
  return VideoQueueBudget::admitsPicture(queued, bitRate());
}

void ScreenStreamer::restartRefinement(int count) {
  // Each new picture starts the count over, so refinements come once pictures have stopped
  // arriving for refinementInterval. The new generation disowns a callback of the old timer that
  // is already queued.
  refineTimer_.cancel();
  const std::uint64_t generation = ++refineGeneration_;
  refinementsLeft_ = count;
  scheduleRefinement(generation, clock_.now() + refinementInterval);
}

void ScreenStreamer::scheduleRefinement(std::uint64_t generation, TimePoint due) {
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  // The delay is measured from the planned time, not from when the callback ran, so a tick that
  // runs 3 ms late does not push the later ones back.
  refineTimer_ = queue_->postAfter(due - clock_.now(), [weak, generation, due] {
    auto self = weak.lock();
    if (!self || generation != self->refineGeneration_) return;
    self->refine();
    // Repeats on its grid until refine() ends it.
    if (generation == self->refineGeneration_) self->scheduleRefinement(generation, due + refinementInterval);
  });
}

void ScreenStreamer::refine() {
  // The tick after the last refinement lands here. Raising the generation is what keeps
  // scheduleRefinement from setting another timer.
  if (refinementsLeft_ < 1 || !lastFrame_) {
    refineTimer_ = {};
    ++refineGeneration_;
    return;
  }
  const std::int64_t inEncoder = framesInEncoder();
  if (!hasNetworkRoom() || inEncoder >= maximumFramesInEncoder) return;  // the count stays
  --refinementsLeft_;
  // The advanced time is stored back, so repeated refinements of one picture get successive
  // timestamps rather than the same one.
  lastFrame_->pts = addFrameInterval(lastFrame_->pts, frameRate_);
  encode(lastFrame_->image, lastFrame_->pts, clock_.now());
}

void ScreenStreamer::encode(const ImageBuffer& image, MediaTime pts, TimePoint captureTime) {
  const TimePoint submission = clock_.now();
  bool keyframe = false;
  {
    // The slot is counted before the encoder is called, since its callback may run on another
    // thread and lower the count before encode returns. The lock is released first because that
    // callback takes it too.
    MutexLock hold(lock_);
    keyframe = forceKeyframe_;
    forceKeyframe_ = false;
    ++framesInEncoder_;
  }
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  std::shared_ptr<QueueAnchor> anchor = queue_->anchor();
  const EncoderStatus status =
      encoder_->encode(image, pts, EncodeFrameOptions{keyframe},
                       [weak, anchor, captureTime, submission](EncoderStatus result, std::uint32_t flags,
                                                               const EncodedSample* sample) mutable {
                         auto self = weak.lock();
                         if (!self) return;
                         self->handleEncodedFrame(result, flags, sample, captureTime, submission);
                         // The last reference never goes on the encoder's own thread, which
                         // ending the encoder waits for.
                         anchor->post([keep = std::move(self)] {});
                       });
  // A refused frame is treated as having no output to come, so its slot is given back here. The
  // keyframe flag is raised because a request this frame had consumed would otherwise be lost.
  if (status != encoderOK) {
    MutexLock hold(lock_);
    --framesInEncoder_;
    ++timing_.encoderDropped;
    forceKeyframe_ = true;
  }
}

void ScreenStreamer::handleEncodedFrame(EncoderStatus status, std::uint32_t flags, const EncodedSample* sample,
                                        TimePoint captureTime, TimePoint submissionTime) {
  {
    // The slot is freed before encodeWaitingFrame is posted; otherwise that call could still find
    // the encoder full and leave the picture waiting.
    MutexLock hold(lock_);
    --framesInEncoder_;
  }
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  queue_->anchor()->post([weak] {
    if (auto self = weak.lock()) self->encodeWaitingFrame();
  });

  const bool dropped = (flags & encodeInfoFrameDropped) != 0;
  if (!sample || status != encoderOK || dropped) {
    MutexLock hold(lock_);
    ++timing_.encoderDropped;
    // A frame the encoder chose to drop forces nothing.
    if (!(status == encoderOK && dropped)) forceKeyframe_ = true;
    return;
  }
  const TimePoint now = clock_.now();
  std::optional<std::string> line;
  {
    MutexLock hold(lock_);
    line = recordEncodedFrame(captureTime, submissionTime, now);
  }
  // Logged after lock_ is released, so a slow log sink does not hold up capture or encoding.
  if (line && services_.logSampled) services_.logSampled(*line);
  if (!send(*sample, captureTime)) {
    MutexLock hold(lock_);
    ++timing_.networkDropped;
    ++recent_.networkDrops;
  }
}

void ScreenStreamer::encodeWaitingFrame() {
  // Runs after each encoder output, mostly with nothing waiting. It takes lastFrame_, so if newer
  // pictures came in meanwhile, the newest is encoded and the older ones are passed over.
  if (!waitingForEncoder_ || !lastFrame_) return;
  if (framesInEncoder() >= maximumFramesInEncoder) return;  // the next output comes back here
  if (!hasNetworkRoom()) {
    // The channel's send completions wake it (channelHasRoom); looking
    // again after raising the flag closes the gap to a completion that came
    // in between.
    waitingForRoom_ = true;
    // If the exchange finds the flag already lowered, channelHasRoom took it and has posted this
    // method again, so returning here avoids encoding the picture twice.
    if (!hasNetworkRoom() || !waitingForRoom_.exchange(false)) return;
  }
  waitingForEncoder_ = false;
  waitingForRoom_ = false;
  encode(lastFrame_->image, lastFrame_->pts, clock_.now());
}

bool ScreenStreamer::send(const EncodedSample& sample, TimePoint captureTime) {
  const TimePoint now = clock_.now();
  std::uint32_t latency = 0;
  // A capture time ahead of the clock gives latency 0, where the unsigned conversion would
  // otherwise wrap to a huge value. The upper clamp is reached after about 71 minutes.
  if (now > captureTime) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - captureTime).count();
    latency = std::uint32_t(std::min<std::int64_t>(us, std::numeric_limits<std::uint32_t>::max()));
  }
  std::optional<VideoPacket> packet = VideoEncoding::packet(sample, codec_, width_, height_, latency);
  if (!packet) return true;  // nothing sent, not a drop
  const bool queued = onPacket_(std::move(*packet));
  if (!queued) {
    MutexLock hold(lock_);
    forceKeyframe_ = true;  // the receiver lost a frame
  }
  return queued;
}

// The caller must hold lock_, as timing_ is read and reset here.
std::optional<std::string> ScreenStreamer::recordEncodedFrame(TimePoint captureTime, TimePoint submissionTime,
                                                              TimePoint now) {
  Timing& t = timing_;
  ++t.encoded;
  t.captureDelay += milliseconds(captureTime, submissionTime);
  t.encode += milliseconds(submissionTime, now);
  // Windows close only when a frame is encoded, so a still screen can stretch one well past
  // statisticsWindow. Dividing by the real elapsed time keeps the rates right: 300 captured over 5
  // s prints 60. The delays are averaged per encoded frame instead.
  const double elapsed = milliseconds(t.windowStart, now) / 1000.0;
  if (elapsed < std::chrono::duration<double>(statisticsWindow).count()) return std::nullopt;
  char line[400];
  const double encoded = double(std::max<std::int64_t>(t.encoded, 1));
  std::snprintf(line, sizeof line,
                "Per second: %.0f captured, %.0f skipped for the network, %.0f skipped for a busy encoder, %.0f "
                "encoder-dropped, %.0f network-dropped, %.0f sent; capture delivery %.1f ms, encode %.1f ms",
                double(t.captured) / elapsed, double(t.skipped) / elapsed, double(t.encoderBusy) / elapsed,
                double(t.encoderDropped) / elapsed, double(t.networkDropped) / elapsed,
                double(t.encoded - t.networkDropped) / elapsed, t.captureDelay / encoded, t.encode / encoded);
  timing_ = Timing{};
  timing_.windowStart = now;
  return std::string(line);
}

void ScreenStreamer::captureStopped(const CaptureError& error) {
  log("Screen capture stopped: " + error.description());
  log("Displays: " + (services_.displaySummary ? services_.displaySummary() : std::string()));
  StopHandler onStop;
  {
    // The handler is copied under the lock and called outside it, so it may itself call setOnStop
    // without deadlocking.
    MutexLock hold(onStopLock_);
    onStop = onStop_;
  }
  if (onStop) onStop(error);
}

void ScreenStreamer::log(std::string_view message) const {
  if (services_.log) services_.log(message);
}

}  // namespace tarnwick
