/*
 * Runs one libavcodec encoder on a worker thread and answers queued frames through their output
 * handlers. The caller's thread converts a picture and queues it as a job; the worker sends it to
 * the encoder, keeps its handler in pending_, and matches packets to handlers by timestamp. lock_
 * guards the queue, the settings and the flush counters. Once the worker has started, context_,
 * format_ and pending_ belong to it alone until invalidate has joined it. Handlers run on the
 * worker without lock_, so they may submit frames or set properties, but must not call
 * completeFrames or invalidate, which wait for that same thread.
 */
#include "Platform/Video/Linux/LibavVideoEncoderSession.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "Platform/Video/Linux/NalUnits.h"

namespace tarnwick {

namespace {

// An encoded packet as a block buffer: the encoder's own memory, no copy.
class PacketBlockBuffer final : public BlockBuffer {
 public:
  // Moving the reference leaves the source packet blank, so the av_packet_unref in receivePackets
  // does not touch the data held here.
  explicit PacketBlockBuffer(AVPacket* packet) : packet_(av_packet_alloc()) { av_packet_move_ref(packet_, packet); }
  ~PacketBlockBuffer() override { av_packet_free(&packet_); }
  std::size_t dataLength() const override { return std::size_t(packet_->size); }
  bool isRangeContiguous() const override { return true; }
  EncoderStatus dataPointer(const std::uint8_t** data) const override {
    *data = packet_->data;
    return encoderOK;
  }
  EncoderStatus copyDataBytes(std::span<std::uint8_t> destination) const override {
    if (destination.size() < dataLength()) return encoderInvalidArgument;
    std::copy_n(packet_->data, packet_->size, destination.data());
    return encoderOK;
  }

 private:
  AVPacket* packet_;
};

// Truncates toward zero: 3003 at timescale 90000 is 33'366.67 and gives 33'366. An invalid time
// becomes 0.
std::int64_t microseconds(MediaTime t) {
  if (!t.isValid()) return 0;
  const long double us = static_cast<long double>(t.value) * 1'000'000.0L / t.timescale;
  // The negated test also catches NaN. Half the integer range, rather than its end, leaves room
  // for the + 1 that encodeJob and sendClosingFrame add.
  if (!(std::fabs(us) < 9.2e18L)) return us < 0 ? LLONG_MIN / 2 : LLONG_MAX / 2;
  return static_cast<std::int64_t>(us);
}

// A value of another type gives none, which equals neither true nor false, so the comparisons in
// setProperty reject it.
std::optional<bool> asBool(const EncoderPropertyValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}
std::optional<std::int64_t> asInteger(const EncoderPropertyValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return std::nullopt;
}
std::optional<double> asDouble(const EncoderPropertyValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  // Whole seconds may arrive as an integer.
  if (const auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
  return std::nullopt;
}

}  // namespace

LibavVideoEncoderSession::LibavVideoEncoderSession(LibavEncoderCandidate candidate, LibavEncoderSettings settings,
                                                   LogSink* log)
    : candidate_(std::move(candidate)), log_(log), settings_(settings) {}

LibavVideoEncoderSession::~LibavVideoEncoderSession() { invalidate(); }

// The bit rate can change at any time before invalidation; the other properties are refused once
// an open has been attempted, even a failed one.
EncoderStatus LibavVideoEncoderSession::setProperty(EncoderProperty key, EncoderPropertyValue value) {
  std::lock_guard guard(lock_);
  if (invalidated_) return encoderInvalidSession;
  if (key == EncoderProperty::averageBitRate) {
    const auto rate = asInteger(value);
    if (!rate || *rate <= 0) return encoderInvalidArgument;
    settings_.bitRate = *rate;  // frames submitted from now on carry it
    return encoderOK;
  }
  // The rest shape the encoder when it opens.
  if (prepared_) return encoderPropertyNotSupported;
  switch (key) {
    case EncoderProperty::realTime:
      // The backend is always tuned for zero latency.
      return asBool(value) == true ? encoderOK : encoderPropertyNotSupported;
    case EncoderProperty::allowFrameReordering: return asBool(value) == false ? encoderOK : encoderPropertyNotSupported;
    case EncoderProperty::maxFrameDelayCount: return asInteger(value) == 0 ? encoderOK : encoderPropertyNotSupported;
    case EncoderProperty::maximizePowerEfficiency:
      return asBool(value) == false ? encoderOK : encoderPropertyNotSupported;
    case EncoderProperty::profileLevel: {
      const auto* profile = std::get_if<EncoderProfile>(&value);
      const EncoderProfile wanted =
          settings_.codec == EncoderCodec::hevc ? EncoderProfile::hevcMainAutoLevel : EncoderProfile::h264HighAutoLevel;
      return profile && *profile == wanted ? encoderOK : encoderPropertyNotSupported;
    }
    case EncoderProperty::expectedFrameRate: {
      const auto rate = asInteger(value);
      if (!rate || *rate <= 0) return encoderInvalidArgument;
      settings_.frameRate = *rate;
      return encoderOK;
    }
    case EncoderProperty::maxKeyFrameInterval: {
      const auto frames = asInteger(value);
      if (!frames || *frames <= 0) return encoderInvalidArgument;
      settings_.keyFrameInterval = *frames;
      return encoderOK;
    }
    case EncoderProperty::maxKeyFrameIntervalDuration: {
      // Combined with the frame count when the encoder opens: the tighter wins.
      const auto seconds = asDouble(value);
      if (!seconds || !(*seconds > 0)) return encoderInvalidArgument;
      // Uses the frame rate known at this call, so expectedFrameRate has to be set earlier to
      // count. At 60 frames a second, 10 seconds is 600 frames and replaces 36'000; 0.001 seconds
      // is 0.06 and is lifted to 1.
      const double frames = *seconds * double(settings_.frameRate);
      if (frames < double(settings_.keyFrameInterval)) settings_.keyFrameInterval = std::max<std::int64_t>(1, frames);
      return encoderOK;
    }
    case EncoderProperty::prioritizeEncodingSpeedOverQuality: {
      const auto speed = asBool(value);
      if (!speed) return encoderInvalidArgument;
      settings_.speedOverQuality = *speed;
      return encoderOK;
    }
    case EncoderProperty::averageBitRate: break;
  }
  return encoderPropertyNotSupported;
}

EncoderStatus LibavVideoEncoderSession::prepareToEncodeFrames() {
  std::lock_guard guard(lock_);
  return prepareLocked();
}

// The caller holds lock_. The open is attempted once, and its status, good or bad, answers later
// calls until the session is invalidated.
EncoderStatus LibavVideoEncoderSession::prepareLocked() {
  if (invalidated_) return encoderInvalidSession;
  if (prepared_) return prepareStatus_;
  prepared_ = true;
  OpenedLibavEncoder opened = openLibavEncoder(candidate_, settings_);
  prepareStatus_ = opened.status;
  if (opened.status != encoderOK) {
    if (log_)
      log_->write(LogSink::Level::error,
                  "Video encoder " + candidate_.name + " failed to open (" + std::to_string(opened.status) + ")");
    return prepareStatus_;
  }
  context_ = std::move(opened.context);
  appliedBitRate_ = settings_.bitRate;
  // VAAPI surfaces are not written directly: pictures become NV12 in memory first and encodeJob
  // uploads them.
  const AVPixelFormat memoryFormat =
      candidate_.inputFormat == AV_PIX_FMT_VAAPI ? AV_PIX_FMT_NV12 : candidate_.inputFormat;
  converter_.emplace(memoryFormat, settings_.width, settings_.height);
  takeFormatFromHeaders();
  // Starts last, when context_, converter_ and format_ are ready. lock_ is still held, so run()
  // cannot take a job before the caller releases it.
  thread_ = std::thread([this] { run(); });
  if (log_) {
    const std::string kind =
        candidate_.hardware ? "hardware" : "software, " + std::to_string(encoderThreads(candidate_)) + " threads";
    log_->write(LogSink::Level::info, "Video encoder: " + candidate_.name + " (" + kind + "), " +
                                          std::to_string(settings_.width) + "x" + std::to_string(settings_.height));
  }
  return prepareStatus_;
}

EncoderStatus LibavVideoEncoderSession::encode(const ImageBuffer& image, MediaTime presentationTime,
                                               EncodeFrameOptions options, OutputHandler output) {
  {
    std::lock_guard guard(lock_);
    const EncoderStatus status = prepareLocked();
    if (status != encoderOK) return status;
  }
  // Conversion happens without lock_, so the worker is not held up by it. The session may be
  // invalidated meanwhile, which is why that is checked again below.
  Frame frame = converter_->convert(image);
  if (!frame) return encoderInvalidArgument;
  std::lock_guard guard(lock_);
  if (invalidated_) return encoderInvalidSession;
  // The job carries the bit rate of this moment, so a later setProperty does not affect frames
  // already queued. From here on errors reach the caller through the output handler, not the
  // return value.
  jobs_.push_back({std::move(frame), presentationTime, options.forceKeyFrame, settings_.bitRate, std::move(output)});
  wake_.notify_one();
  return encoderOK;
}

EncoderStatus LibavVideoEncoderSession::completeFrames() {
  std::unique_lock guard(lock_);
  if (invalidated_) return encoderInvalidSession;
  if (!prepared_ || prepareStatus_ != encoderOK) return prepareStatus_;
  const std::uint64_t ticket = ++flushesRequested_;
  // A job without a frame marks a flush. It queues behind the frames submitted earlier, so they
  // are encoded first.
  jobs_.push_back({});
  wake_.notify_one();
  // Tickets keep concurrent callers apart: with tickets 1 and 2 waiting, the first finished flush
  // releases only ticket 1.
  flushed_.wait(guard, [&] { return flushesDone_ >= ticket || invalidated_; });
  return invalidated_ ? encoderInvalidSession : encoderOK;
}

void LibavVideoEncoderSession::invalidate() {
  {
    std::lock_guard guard(lock_);
    if (invalidated_) return;
    invalidated_ = true;
    // Queued frames are discarded without calling their handlers, as are those in pending_ below.
    jobs_.clear();
  }
  wake_.notify_all();
  flushed_.notify_all();
  // Joined without lock_, because run() needs the lock to see invalidated_ and return. After the
  // join this thread may touch the worker's state.
  if (thread_.joinable()) thread_.join();
  pending_.clear();
  close(std::move(replaced_), replacedFramesSent_);
  close(std::move(context_), framesSent_);
}

bool LibavVideoEncoderSession::sendClosingFrame(AVCodecContext* context) {
  Frame frame(av_frame_alloc());
  if (!frame) return false;
  frame->format = context->pix_fmt;
  frame->width = context->width;
  frame->height = context->height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
  for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->data[plane]; ++plane) {
    // Chroma planes have half the rows, rounded up: 1669 luma rows need 835.
    const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
    // In video range 16 is black for luma and 128 is neutral for chroma, so the picture is plain
    // black.
    std::memset(frame->data[plane], plane == 0 ? 16 : 128, std::size_t(frame->linesize[plane]) * std::size_t(rows));
  }
  frame->pict_type = AV_PICTURE_TYPE_I;
  // One past the newest frame's time, which keeps the encoder's timestamps rising.
  frame->pts = lastPts_.value_or(0) + 1;
  return avcodec_send_frame(context, frame.get()) >= 0;
}

// Takes the context by value, so it is freed on every path, including the early returns. An empty
// context is normal, since replaced_ is filled only by a reopen.
void LibavVideoEncoderSession::close(CodecContext context, bool framesSent) {
  if (!context || !framesSent || !candidate_.closesWithKeyFrame) return;
  // The null frame ends the stream; the loop below then reads and drops packets until the encoder
  // reports its end or an error.
  if (!sendClosingFrame(context.get()) || avcodec_send_frame(context.get(), nullptr) < 0) return;
  AVPacket* packet = av_packet_alloc();
  while (packet && avcodec_receive_packet(context.get(), packet) >= 0) av_packet_unref(packet);
  av_packet_free(&packet);
}

void LibavVideoEncoderSession::takeFormatFromHeaders() {
  std::span<const std::uint8_t> extradata(context_->extradata, std::size_t(std::max(0, context_->extradata_size)));
  const std::vector<nal::Unit> units = candidate_.lengthPrefixedOutput
                                           ? nal::splitLengthPrefixed(extradata).value_or(std::vector<nal::Unit>{})
                                           : nal::splitAnnexB(extradata);
  std::vector<ByteBuffer> sets = nal::parameterSets(settings_.codec, units);
  // A null format_ is not an error: for start-code output, deliver fills it from the first
  // keyframe that has parameter sets.
  format_ = sets.empty() ? nullptr
                         : std::make_shared<VideoFormatDescription>(settings_.codec, settings_.width, settings_.height,
                                                                    std::move(sets));
}

void LibavVideoEncoderSession::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [&] { return invalidated_ || !jobs_.empty(); });
    if (invalidated_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const bool flush = !job.frame;
    // Encoding and the handlers run without lock_, so callers can keep queueing and handlers can
    // call encode or setProperty without deadlock.
    guard.unlock();
    if (flush) {
      drainEncoder();
    } else {
      encodeJob(job);
    }
    guard.lock();
    if (flush) {
      // Counted under lock_, so a waiter in completeFrames cannot miss the change between its
      // check and its sleep.
      ++flushesDone_;
      flushed_.notify_all();
    }
  }
}

void LibavVideoEncoderSession::encodeJob(Job& job) {
  // libx265 cannot change the rate of a running encoder: a change of at
  // least reopenRateFactor either way reopens it, starting with a keyframe
  // (the adaptive rate changes at most once a second); smaller changes wait.
  if (!candidate_.changesRateWhileRunning && job.bitRate != appliedBitRate_) {
    // Measured against the rate in force, not the previous job's, so small steps add up. From
    // 10'000'000, 12'000'000 waits and 15'000'000 reopens (ratio 1.5); downwards, 7'000'000 waits
    // and 6'000'000 reopens (0.6 is below 0.667).
    const double ratio = double(job.bitRate) / double(appliedBitRate_);
    if (ratio >= reopenRateFactor || ratio <= 1 / reopenRateFactor) reopenBeforeNextFrame_ = true;
  }
  if (reopenBeforeNextFrame_) {
    reopenBeforeNextFrame_ = false;
    LibavEncoderSettings settings;
    {
      std::lock_guard guard(lock_);
      settings = settings_;
    }
    // settings_ may already hold a newer rate than the one this frame was submitted with.
    settings.bitRate = job.bitRate;
    OpenedLibavEncoder opened = openLibavEncoder(candidate_, settings);
    if (opened.status != encoderOK) {
      // This frame is answered with the error, and setting the flag again makes the next frame
      // retry the open.
      reopenBeforeNextFrame_ = true;
      job.output(opened.status, 0, nullptr);
      return;
    }
    // An encoder may still be parked here if the frame after an earlier reopen failed before
    // reaching the final close.
    close(std::move(replaced_), replacedFramesSent_);
    replaced_ = std::exchange(context_, std::move(opened.context));
    replacedFramesSent_ = std::exchange(framesSent_, false);
    appliedBitRate_ = settings.bitRate;
    takeFormatFromHeaders();  // the new stream's parameter sets (its level may differ)
    job.forceKeyFrame = true;
  }
  const std::int64_t bitRate = job.bitRate;
  if (bitRate != appliedBitRate_ && candidate_.changesRateWhileRunning) {
    // libavcodec's encoders that can change rate while running (libx264,
    // NVENC, VAAPI) pick these up at the next frame.
    context_->bit_rate = bitRate;
    context_->rc_max_rate = bitRate;
    // Recomputed with the rate so the buffer keeps its length in time: low-latency 20'000'000 at
    // 60 frames a second gives 1'333'332 bits.
    context_->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(
        INT_MAX, rateControlBufferBits(bitRate, context_->framerate.num, settings_.lowLatencyRateControl)));
    appliedBitRate_ = bitRate;
  }
  Frame frame = std::move(job.frame);
  frame->pts = microseconds(job.presentationTime);
  // Encoders want strictly rising times; a caller's repeated or earlier
  // time is nudged past the last one.
  if (lastPts_ && frame->pts <= *lastPts_) frame->pts = *lastPts_ + 1;
  lastPts_ = frame->pts;
  frame->pict_type = job.forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (candidate_.inputFormat == AV_PIX_FMT_VAAPI) {
    Frame surface(av_frame_alloc());
    int r = surface ? av_hwframe_get_buffer(context_->hw_frames_ctx, surface.get(), 0) : AVERROR(ENOMEM);
    if (r >= 0) r = av_hwframe_transfer_data(surface.get(), frame.get(), 0);
    if (r < 0) {
      job.output(r, 0, nullptr);
      return;
    }
    // The transfer copies picture data only, so the time and the keyframe request are carried over
    // by hand.
    surface->pts = frame->pts;
    surface->pict_type = frame->pict_type;
    frame = std::move(surface);
  }
  // Queued before sending so that deliver can find it. Both times are kept: two frames submitted
  // at time 0 are encoded at 0 and 1, yet both samples report 0.
  pending_.push_back({frame->pts, job.presentationTime, std::move(job.output)});
  const int r = avcodec_send_frame(context_.get(), frame.get());
  if (r < 0) {
    // The failed frame is the newest entry, so it is taken from the back; older frames still wait
    // for their packets.
    OutputHandler output = std::move(pending_.back().output);
    pending_.pop_back();
    output(r, 0, nullptr);
    return;
  }
  framesSent_ = true;
  receivePackets();
  // After this frame's packet, so that closing the replaced encoder does not
  // delay it.
  close(std::move(replaced_), std::exchange(replacedFramesSent_, false));
}

void LibavVideoEncoderSession::receivePackets() {
  AVPacket* packet = av_packet_alloc();
  for (;;) {
    const int r = avcodec_receive_packet(context_.get(), packet);
    // EAGAIN means the encoder wants more input, and EOF that a drained stream has ended. Other
    // errors fail the frames still waiting.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      failPending(r);
      break;
    }
    deliver(packet);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
}

void LibavVideoEncoderSession::drainEncoder() {
  // With no frame outstanding the stream is left running, which spares a reopen and the keyframe
  // that comes with it.
  if (pending_.empty()) return;
  // An encoder that holds frames back gives them up only at the end of its
  // stream; it is opened afresh for the frames that follow.
  // The stream ends here, so the closing I-frame goes in first; its packet
  // answers no frame and is dropped.
  if (std::exchange(framesSent_, false) && candidate_.closesWithKeyFrame) sendClosingFrame(context_.get());
  avcodec_send_frame(context_.get(), nullptr);
  receivePackets();
  // Frames without a packet at the end of the stream are reported as dropped, so each handler is
  // answered before completeFrames returns.
  failPending(encoderOK);
  reopenBeforeNextFrame_ = true;
}

void LibavVideoEncoderSession::failPending(EncoderStatus status) {
  while (!pending_.empty()) {
    // The entry leaves the queue before its handler runs, here and in deliver, so pending_ is
    // already up to date during the call.
    OutputHandler output = std::move(pending_.front().output);
    pending_.pop_front();
    output(status, status == encoderOK ? encodeInfoFrameDropped : 0, nullptr);
  }
}

void LibavVideoEncoderSession::deliver(AVPacket* packet) {
  // Frames come out in input order; one that the encoder skipped has no
  // packet and is reported dropped.
  while (!pending_.empty() && pending_.front().pts < packet->pts) {
    OutputHandler output = std::move(pending_.front().output);
    pending_.pop_front();
    output(encoderOK, encodeInfoFrameDropped, nullptr);
  }
  // The closing frame's packet ends up here: its time is later than that of every submitted frame.
  if (pending_.empty()) return;
  Pending frame = std::move(pending_.front());
  pending_.pop_front();

  // Read before PacketBlockBuffer takes the packet over and leaves it blank.
  const bool keyframe = packet->flags & AV_PKT_FLAG_KEY;
  EncodedSample sample;
  if (candidate_.lengthPrefixedOutput) {
    sample.dataBuffer = std::make_shared<PacketBlockBuffer>(packet);
  } else {
    std::span<const std::uint8_t> annexB(packet->data, std::size_t(packet->size));
    if (keyframe && !format_) {
      std::vector<ByteBuffer> sets = nal::parameterSets(settings_.codec, nal::splitAnnexB(annexB));
      if (!sets.empty())
        format_ = std::make_shared<VideoFormatDescription>(settings_.codec, settings_.width, settings_.height,
                                                           std::move(sets));
    }
    sample.dataBuffer =
        std::make_shared<SegmentedBlockBuffer>(std::vector<ByteBuffer>{ByteBuffer(nal::lengthPrefixed(annexB))});
  }
  // Shared, so samples already handed out keep their own description when a reopen replaces
  // format_.
  sample.formatDescription = format_;
  SampleAttachments attachments;
  if (!keyframe) attachments[sampleAttachmentNotSyncKey] = true;
  sample.attachments = std::vector<SampleAttachments>{std::move(attachments)};
  sample.presentationTime = frame.presentationTime;
  // The sample lives on this stack frame, so its pointer is valid only during the call; a handler
  // copies what it wants to keep.
  frame.output(encoderOK, 0, &sample);
}

}  // namespace tarnwick
