#pragma once
// Makes the sessions' screen streamers and answers the encoder queries:
// what sessions ask of screen streaming, over the capture system, the
// encoders, the capacity probe, the preferences and the screen-lock probe.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Base/SerialQueue.h"
#include "Platform/Capture/ScreenCapture.h"
#include "Platform/Capture/ScreenLockProbe.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Video/VideoEncoderFactory.h"
#include "TarnwickHost/Control/Services/Streaming.h"
#include "TarnwickHost/Streaming/EncoderCapacityProbe.h"
#include "TarnwickHost/Streaming/ScreenStreamer.h"

namespace tarnwick {

class StreamerFactory final : public control::StreamMaking {
 public:
  // Everything referenced must outlive the factory and its streamers.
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

  explicit StreamerFactory(Services services) : services_(std::move(services)) {}

  asio::awaitable<std::shared_ptr<control::StreamControl>> make(std::optional<std::uint32_t> displayID,
                                                                std::int64_t width, std::int64_t height,
                                                                VideoCodec codec, std::int64_t frameRate,
                                                                std::function<std::int64_t()> queuedBytes,
                                                                PacketHandler onPacket) override;
  void probeEncoderCapacity() override { services_.capacity.probeEncoderCapacity(services_.utilityQueue); }
  std::optional<double> cachedEncoderCapacity() override { return services_.capacity.cachedEncoderCapacity(); }
  VideoCodec preferredCodec(bool clientSupportsHEVC) override;
  bool screenIsLocked() override { return services_.lockProbe.screenIsLocked(); }

 private:
  ScreenStreamerServices streamerServices() const;

  Services services_;
};

}  // namespace tarnwick
