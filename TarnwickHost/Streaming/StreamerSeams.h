#pragma once
// Host control's view of the screen streamer and of the encoder queries over
// the concrete streamer, the encoder capacity probe and the preferences.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Base/SerialQueue.h"
#include "Platform/Capture/ScreenCapture.h"
#include "Platform/Capture/ScreenLockProbe.h"
#include "Platform/Display/DisplaySystem.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Video/VideoEncoderFactory.h"
#include "RemoteCore/MessageChannel.h"
#include "TarnwickHost/Control/Services/Streaming.h"
#include "TarnwickHost/Streaming/EncoderCapacityProbe.h"
#include "TarnwickHost/Streaming/ScreenStreamer.h"

namespace tarnwick {

// The displays screen capture can read, from the display system: every
// active online display with its area of the root window (for
// XcbScreenCapture). `displays` must outlive the lookup.
CaptureDisplayLookup captureDisplayLookup(DisplaySystem& displays);

class StreamerSeam final : public control::ScreenStreamer {
 public:
  // Builds the concrete streamer through `make`, handing it this seam's
  // packet outlet.
  using Maker = std::function<asio::awaitable<std::shared_ptr<tarnwick::ScreenStreamer>>(
      tarnwick::ScreenStreamer::PacketHandler)>;
  static asio::awaitable<std::shared_ptr<StreamerSeam>> make(Maker make, PacketHandler onPacket);

  explicit StreamerSeam(PacketHandler onPacket) : onPacket_(std::move(onPacket)) {}

  // Wakes a picture waiting for room each time the channel reports sent bytes.
  void listenForRoom(MessageChannel& channel) override;
  tarnwick::ScreenStreamer& streamer() { return *streamer_; }

  std::int64_t width() const override { return streamer_->width(); }
  std::int64_t height() const override { return streamer_->height(); }
  std::uint32_t displayID() const override { return streamer_->displayID(); }
  std::int64_t frameRate() const override { return streamer_->frameRate(); }
  std::int64_t maximumBitRate() const override { return streamer_->maximumBitRate(); }

  std::mutex& lock() override { return lock_; }
  control::StreamerControl& control() override;
  void setEncoderBitRate(std::int64_t bitRate) override { streamer_->setBitRate(bitRate); }

  void setOnPacket(PacketHandler handler) override;
  void setOnStop(StopHandler handler) override;
  asio::awaitable<void> start() override;
  asio::awaitable<void> stop() override;

 private:
  bool deliver(const VideoPacket& packet);
  // With lock_ held: hands a keyframe request on and gathers the counts.
  void settle();

  std::shared_ptr<tarnwick::ScreenStreamer> streamer_;
  std::mutex lock_;  // guards control_
  control::StreamerControl control_;
  std::mutex outletLock_;  // guards onPacket_
  PacketHandler onPacket_;
};

class ScreenStreamingSeam final : public control::ScreenStreaming {
 public:
  // Everything referenced must outlive the seam and its streamers.
  struct Services {
    ScreenCaptureSystem& capture;
    VideoEncoderFactory& encoders;
    SettingsStore& settings;
    EncoderCapacityProbe& capacity;
    SerialQueue& utilityQueue;  // where the capacity is measured
    ScreenLockProbe& lockProbe;
    std::function<void(std::string_view)> log;
    std::function<void(std::string_view)> logSampled;
    std::function<std::string()> displaySummary;
    // The streamers' capture queue; none: each gets its own thread queue.
    std::shared_ptr<SerialQueue> captureQueue;
  };

  explicit ScreenStreamingSeam(Services services) : services_(std::move(services)) {}

  asio::awaitable<std::shared_ptr<control::ScreenStreamer>> make(
      std::optional<std::uint32_t> displayID, std::int64_t width, std::int64_t height, VideoCodec codec,
      std::int64_t frameRate, std::function<std::int64_t()> queuedBytes,
      control::ScreenStreamer::PacketHandler onPacket) override;
  void probeEncoderCapacity() override { services_.capacity.probeEncoderCapacity(services_.utilityQueue); }
  std::optional<double> cachedEncoderCapacity() override { return services_.capacity.cachedEncoderCapacity(); }
  VideoCodec preferredCodec(bool clientSupportsHEVC) override;
  bool screenIsLocked() override { return services_.lockProbe.screenIsLocked(); }

 private:
  ScreenStreamerServices streamerServices() const;

  Services services_;
};

}  // namespace tarnwick
