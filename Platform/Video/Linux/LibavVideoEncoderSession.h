#pragma once
// An encoder session over libavcodec. encode() converts the picture on the
// caller's thread (libyuv) and queues it; one output thread per session
// feeds the encoder and calls the output handlers, so conversion of the next
// frame overlaps encoding of the previous one.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "Base/LogSink.h"
#include "Platform/Video/Linux/FrameConversion.h"
#include "Platform/Video/Linux/LibavEncoder.h"
#include "Platform/Video/VideoEncoderSession.h"

namespace tarnwick {

class LibavVideoEncoderSession final : public VideoEncoderSession {
 public:
  // `log` (may be null) receives the encoder's name when it opens.
  LibavVideoEncoderSession(LibavEncoderCandidate candidate, LibavEncoderSettings settings, LogSink* log);
  ~LibavVideoEncoderSession() override;

  EncoderStatus setProperty(EncoderProperty key, EncoderPropertyValue value) override;
  EncoderStatus prepareToEncodeFrames() override;
  EncoderStatus encode(const ImageBuffer& frame, MediaTime presentationTime, EncodeFrameOptions options,
                       OutputHandler output) override;
  EncoderStatus completeFrames() override;
  void invalidate() override;
  std::string encoderName() const override { return candidate_.name; }
  bool isHardwareAccelerated() const override { return candidate_.hardware; }

 private:
  struct Job {
    Frame frame;  // null: a flush marker
    MediaTime presentationTime;
    bool forceKeyFrame = false;
    std::int64_t bitRate = 0;  // in force when the frame was submitted
    OutputHandler output;
  };
  struct Pending {
    std::int64_t pts;
    MediaTime presentationTime;
    OutputHandler output;
  };

  EncoderStatus prepareLocked();  // lock_ held
  void run();                     // the output thread
  void encodeJob(Job& job);
  void drainEncoder();
  void receivePackets();
  void deliver(AVPacket* packet);
  void failPending(EncoderStatus status);
  void takeFormatFromHeaders();  // from the opened encoder's global header
  // Ends `context` (when closesWithKeyFrame and `framesSent`, after a
  // closing I-frame) and frees it.
  void close(CodecContext context, bool framesSent);
  bool sendClosingFrame(AVCodecContext* context);

  const LibavEncoderCandidate candidate_;
  LogSink* const log_;

  std::mutex lock_;  // guards settings_, state below, jobs_ and flushes
  std::condition_variable wake_;
  std::condition_variable flushed_;
  LibavEncoderSettings settings_;
  bool prepared_ = false;
  bool invalidated_ = false;
  EncoderStatus prepareStatus_ = encoderOK;
  std::deque<Job> jobs_;
  std::uint64_t flushesRequested_ = 0;
  std::uint64_t flushesDone_ = 0;

  // Made once under lock_ when the session prepares, then used by encode()
  // on the caller's thread (its frame pool is safe from any thread).
  std::optional<FrameConverter> converter_;

  // Owned by the output thread once it runs.
  CodecContext context_;
  bool framesSent_ = false;  // to context_ since it opened
  // The encoder a reopen replaced, closed once the new one has coded its
  // first frame.
  CodecContext replaced_;
  bool replacedFramesSent_ = false;
  std::shared_ptr<const VideoFormatDescription> format_;
  std::deque<Pending> pending_;
  std::int64_t appliedBitRate_ = 0;
  std::optional<std::int64_t> lastPts_;
  bool reopenBeforeNextFrame_ = false;
  std::thread thread_;
};

}  // namespace tarnwick
