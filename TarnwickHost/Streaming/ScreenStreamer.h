#pragma once
// Captures one display, feeds its pictures to the video encoder and hands
// each encoded frame to the session as a VideoPacket. Frame by frame it
// decides whether a picture is encoded now, waits for an encoder slot (at
// most two frames are in the encoder; only the newest picture waits) or is
// skipped because the channel's queue holds its budget; it forces keyframes
// after losses, re-encodes the last picture up to three times 100 ms apart
// once the screen is still, and keeps per-window statistics.
//
// Stages run side by side: the capture backend reads and converts frame
// n + 1 on its own thread while the encoder's output thread encodes frame n
// and hands its packet to `onPacket`; admission, refinement and the waiting
// picture belong to the capture queue ("TarnwickHost.capture"). `lock_`
// guards what the encoder's output thread, the capture queue and the
// session's bit-rate task share.
//
//   auto streamer = co_await ScreenStreamer::make(services, displayID, w, h, codec, 60, queuedBytes, onPacket);
//   streamer->setOnStop(...);
//   streamer->start();
//   channel->setSendCompletionHandler([weak] { if (auto s = weak.lock()) s->channelHasRoom(); });
//   ...
//   co_await streamer->stop();

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Clock.h"
#include "Base/SerialQueue.h"
#include "Base/ThreadSafety.h"
#include "Platform/Capture/ScreenCapture.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Video/VideoEncoderFactory.h"
#include "RemoteCore/VideoPacket.h"
#include "TarnwickHost/Control/Services/Streaming.h"
#include "TarnwickHost/Streaming/ScreenStreamerError.h"

namespace tarnwick {

// What a streamer is built with. The capture system and the encoder factory
// must outlive the streamer.
struct ScreenStreamerServices {
  ScreenCaptureSystem& capture;
  VideoEncoderFactory& encoders;
  const SettingsStore& settings;
  std::function<void(std::string_view)> log;         // the application log
  std::function<void(std::string_view)> logSampled;  // the sampled debug log
  std::function<bool()> screenIsLocked = [] { return false; };
  std::function<std::string()> displaySummary = [] { return std::string(); };
  // The capture queue; none: a thread queue labelled "TarnwickHost.capture".
  std::shared_ptr<SerialQueue> queue;
};

class ScreenStreamer final : public control::StreamControl, public std::enable_shared_from_this<ScreenStreamer> {
 public:
  using PacketHandler = control::StreamMaking::PacketHandler;  // false: not queued
  using QueuedBytes = std::function<std::int64_t()>;
  using StopHandler = std::function<void(const CaptureError&)>;

  static constexpr std::string_view queueLabel = "TarnwickHost.capture";
  static constexpr Duration refinementInterval = std::chrono::milliseconds(100);
  static constexpr int refinementCount = 3;
  static constexpr int maximumFramesInEncoder = 2;
  static constexpr Duration statisticsWindow = std::chrono::seconds(2);
  static constexpr Duration lookupPause = std::chrono::milliseconds(400);
  static constexpr int lookupAttempts = 10;
  static constexpr int lookupsForNewDisplay = 5;

  // Finds the display (the given id, else the main display; a missing id is
  // waited for during 5 lookups, then any display is taken), then builds
  // the streamer. Throws the capture system's Failure<CaptureError> as it
  // comes, and Failure<ScreenStreamerError> (noDisplay, screenLocked after
  // 10 lookups 0.4 s apart on the current queue's clock; encoder). A
  // cancelled wait ends with asio's operation_aborted.
  static asio::awaitable<std::shared_ptr<ScreenStreamer>> make(ScreenStreamerServices services,
                                                               std::optional<std::uint32_t> displayID,
                                                               std::int64_t width, std::int64_t height,
                                                               VideoCodec codec, int frameRate, QueuedBytes queuedBytes,
                                                               PacketHandler onPacket);
  // Builds the encoder and the stream for one display; does not capture.
  // `width` and `height` are the largest picture wanted (0 or less: the
  // display's size); the picture is never enlarged and always even.
  static std::shared_ptr<ScreenStreamer> create(ScreenStreamerServices services, const CaptureDisplay& display,
                                                std::int64_t width, std::int64_t height, VideoCodec codec,
                                                int frameRate, QueuedBytes queuedBytes, PacketHandler onPacket);
  ~ScreenStreamer() override;
  ScreenStreamer(const ScreenStreamer&) = delete;
  ScreenStreamer& operator=(const ScreenStreamer&) = delete;

  // Starts capture; the capture system's Failure<CaptureError> passes on.
  void start() override;
  // Stops capture (ignoring its errors), then on the capture queue ends
  // refinement and drops the last picture, then waits until every frame in
  // the encoder was handed on and ends the encoder. Never throws.
  asio::awaitable<void> stop() override;

  std::int64_t width() const override { return width_; }
  std::int64_t height() const override { return height_; }
  std::uint32_t displayID() const override { return displayID_; }
  std::int64_t frameRate() const override { return frameRate_; }
  VideoCodec codec() const { return codec_; }
  // The ceiling of the session's adaptive bit rate (read without the lock).
  std::int64_t maximumBitRate() const override { return maximumBitRate_; }

  // Set once after make(), before start(); called when capture stops with
  // an error (any thread).
  void setOnStop(StopHandler onStop);
  // The same, with the error as a Failure<CaptureError>.
  void setOnCaptureFailure(control::StreamControl::StopHandler onStop) override;

  // The bit-rate task's counters since its last read; reading resets them.
  using RecentCounts = control::StreamControl::RecentCounts;
  RecentCounts takeRecentCounts() override;
  std::int64_t bitRate() const;
  // Stores the rate, then gives it to the encoder outside the lock.
  void setBitRate(std::int64_t bitRate) override;
  // The next submitted frame is a keyframe (the client asked for one).
  void requestKeyframe() override;
  // Called by the channel whenever sent bytes were processed (any thread):
  // a picture waiting for room in the channel's queue is encoded once there
  // is room, without polling.
  void channelHasRoom() override;

 private:
  struct Timing {
    std::int64_t captured = 0;
    std::int64_t skipped = 0;
    std::int64_t encoderBusy = 0;
    std::int64_t encoded = 0;
    std::int64_t encoderDropped = 0;
    std::int64_t networkDropped = 0;
    double captureDelay = 0;  // ms, summed over encoded frames
    double encode = 0;        // ms, summed over encoded frames
    TimePoint windowStart{};
  };
  struct LastFrame {
    ImageBuffer image;
    MediaTime pts;
  };
  struct Private {};

 public:
  ScreenStreamer(Private, ScreenStreamerServices services, const CaptureDisplay& display, std::int64_t width,
                 std::int64_t height, VideoCodec codec, int frameRate, QueuedBytes queuedBytes, PacketHandler onPacket);

 private:
  void buildEncoderAndStream(const CaptureDisplay& display);
  void admit(const CapturedFrame& frame);  // capture queue
  bool hasNetworkRoom();
  void restartRefinement(int count);  // capture queue
  void scheduleRefinement(std::uint64_t generation, TimePoint due);
  void refine();  // capture queue
  void encode(const ImageBuffer& image, MediaTime pts, TimePoint captureTime);
  void handleEncodedFrame(EncoderStatus status, std::uint32_t flags, const EncodedSample* sample, TimePoint captureTime,
                          TimePoint submissionTime);
  void encodeWaitingFrame();  // capture queue
  bool send(const EncodedSample& sample, TimePoint captureTime);
  std::optional<std::string> recordEncodedFrame(TimePoint captureTime, TimePoint submissionTime, TimePoint now)
      TARNWICK_REQUIRES(lock_);
  std::int64_t framesInEncoder() const;
  void captureStopped(const CaptureError& error);
  void log(std::string_view message) const;

  ScreenStreamerServices services_;
  std::shared_ptr<SerialQueue> queue_;
  const Clock& clock_;
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  std::uint32_t displayID_ = 0;
  int frameRate_ = 60;
  std::int64_t maximumBitRate_ = 0;
  VideoCodec codec_ = VideoCodec::hevc;
  QueuedBytes queuedBytes_;
  PacketHandler onPacket_;
  std::unique_ptr<VideoEncoderSession> encoder_;
  std::unique_ptr<CaptureStream> stream_;

  Mutex onStopLock_;
  StopHandler onStop_ TARNWICK_GUARDED_BY(onStopLock_);

  mutable Mutex lock_;
  std::int64_t bitRate_ TARNWICK_GUARDED_BY(lock_) = 0;
  bool forceKeyframe_ TARNWICK_GUARDED_BY(lock_) = true;
  int framesInEncoder_ TARNWICK_GUARDED_BY(lock_) = 0;
  Timing timing_ TARNWICK_GUARDED_BY(lock_);
  RecentCounts recent_ TARNWICK_GUARDED_BY(lock_);

  // Capture queue only.
  bool waitingForEncoder_ = false;
  std::optional<LastFrame> lastFrame_;
  DelayedTask refineTimer_;
  std::uint64_t refineGeneration_ = 0;
  int refinementsLeft_ = 0;

  // Set while the waiting picture waits for room in the channel's queue.
  std::atomic<bool> waitingForRoom_{false};
};

}  // namespace tarnwick
