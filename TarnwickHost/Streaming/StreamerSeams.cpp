/*
 * Adapts the concrete screen streamer to the interfaces host control works with, and lists the
 * displays that capture can read. ScreenStreamingSeam::make bundles the services and arguments
 * into a maker, and StreamerSeam::make runs it with an outlet that leads packets back through
 * deliver. Two locks split the shared state: lock_ covers the control record and outletLock_ the
 * packet handler. Key frame requests travel from the control record to the streamer, and the
 * streamer's counts travel the other way, in settle.
 */
#include "TarnwickHost/Streaming/StreamerSeams.h"

#include "Base/Error.h"
#include "Platform/Capture/CaptureError.h"
#include "TarnwickHost/Streaming/VideoPreferences.h"

namespace tarnwick {

CaptureDisplayLookup captureDisplayLookup(DisplaySystem& displays) {
  return [&displays] {
    std::vector<CaptureDisplay> found;
    // The main display is asked for again at each lookup, so a change of main display shows in the
    // next list.
    const DisplayID main = displays.mainDisplay();
    for (const DisplayID id : displays.onlineDisplays()) {
      const auto area = displays.captureArea(id);
      if (!area) continue;
      // A display whose mode is unknown is read at the usual 60 Hz.
      found.push_back({id, area->rootBounds.x, area->rootBounds.y, static_cast<std::int32_t>(area->rootBounds.width),
                       static_cast<std::int32_t>(area->rootBounds.height),
                       area->refreshRate > 0 ? area->refreshRate : 60.0, id == main});
    }
    return found;
  };
}

asio::awaitable<std::shared_ptr<StreamerSeam>> StreamerSeam::make(Maker make, PacketHandler onPacket) {
  auto seam = std::make_shared<StreamerSeam>(std::move(onPacket));
  // The seam owns the streamer and the streamer holds the outlet. A strong pointer in the outlet
  // would close that circle and neither would be freed.
  std::weak_ptr<StreamerSeam> weak = seam;
  // Named first: GCC 12 destroys a lambda temporary inside a co_await
  // expression twice, releasing its captures once too often.
  tarnwick::ScreenStreamer::PacketHandler outlet = [weak](const VideoPacket& packet) {
    auto self = weak.lock();
    // Once the seam is gone the packet is answered with false, the same as one the handler
    // refused.
    return self && self->deliver(packet);
  };
  seam->streamer_ = co_await make(std::move(outlet));
  seam->control_.bitRate = seam->streamer_->bitRate();
  co_return seam;
}

void StreamerSeam::listenForRoom(MessageChannel& channel) {
  std::weak_ptr<tarnwick::ScreenStreamer> weak = streamer_;
  channel.setSendCompletionHandler([weak] {
    if (auto streamer = weak.lock()) streamer->channelHasRoom();
  });
}

void StreamerSeam::settle() {
  // The flag is cleared once the request is handed on, so one request is not passed on again by
  // the next call.
  if (control_.forceKeyframe) {
    streamer_->requestKeyframe();
    control_.forceKeyframe = false;
  }
  const auto counts = streamer_->takeRecentCounts();
  control_.recentCaptured += counts.captured;
  control_.recentSkipped += counts.skipped;
  control_.recentNetworkDrops += counts.networkDrops;
}

control::StreamerControl& StreamerSeam::control() {
  // The caller holds lock_ and reads the counts now. A keyframe it asks for
  // here reaches the streamer with the next packet or the next call.
  settle();
  return control_;
}

bool StreamerSeam::deliver(const VideoPacket& packet) {
  // The packet path never waits for the bit-rate task.
  if (std::unique_lock hold(lock_, std::try_to_lock); hold && control_.forceKeyframe) {
    streamer_->requestKeyframe();
    control_.forceKeyframe = false;
  }
  // The handler runs with outletLock_ held. setOnPacket therefore waits for a running call to end,
  // and the handler itself must not call setOnPacket, as the mutex is not recursive.
  std::lock_guard hold(outletLock_);
  return onPacket_ && onPacket_(packet);
}

void StreamerSeam::setOnPacket(PacketHandler handler) {
  std::lock_guard hold(outletLock_);
  onPacket_ = std::move(handler);
}

void StreamerSeam::setOnStop(StopHandler handler) {
  // An empty handler is passed on as null. Wrapped in the lambda below it would look like a set
  // one and throw when called.
  if (!handler) {
    streamer_->setOnStop(nullptr);
    return;
  }
  streamer_->setOnStop([handler = std::move(handler)](const CaptureError& error) {
    handler(std::make_exception_ptr(Failure<CaptureError>(error)));
  });
}

asio::awaitable<void> StreamerSeam::start() {
  streamer_->start();
  co_return;
}

asio::awaitable<void> StreamerSeam::stop() {
  co_await streamer_->stop();
  // The handler is dropped only after the streamer has stopped, so packets that come out while it
  // stops are still delivered.
  setOnPacket(nullptr);
}

ScreenStreamerServices ScreenStreamingSeam::streamerServices() const {
  // The lambda below refers to the probe itself and not to this seam, so the probe is what has to
  // outlive the streamer.
  ScreenLockProbe& lockProbe = services_.lockProbe;
  ScreenStreamerServices s{services_.capture,        services_.encoders,
                           services_.settings,       services_.log,
                           services_.logSampled,     [&lockProbe] { return lockProbe.screenIsLocked(); },
                           services_.displaySummary, services_.captureQueue};
  // Gives the streamer something it can call even when no summary was supplied.
  if (!s.displaySummary) s.displaySummary = [] { return std::string(); };
  return s;
}

asio::awaitable<std::shared_ptr<control::ScreenStreamer>> ScreenStreamingSeam::make(
    std::optional<std::uint32_t> displayID, std::int64_t width, std::int64_t height, VideoCodec codec,
    std::int64_t frameRate, std::function<std::int64_t()> queuedBytes,
    control::ScreenStreamer::PacketHandler onPacket) {
  auto services = streamerServices();
  // Named first, as in StreamerSeam::make: the lambda's captures (the capture
  // queue among them) must be released exactly once.
  StreamerSeam::Maker maker = [services = std::move(services), displayID, width, height, codec, frameRate,
                               queuedBytes =
                                   std::move(queuedBytes)](tarnwick::ScreenStreamer::PacketHandler outlet) mutable {
    // The captures are moved out, so the maker works once only; a second call would find them
    // emptied.
    return tarnwick::ScreenStreamer::make(std::move(services), displayID, width, height, codec,
                                          static_cast<int>(frameRate), std::move(queuedBytes), std::move(outlet));
  };
  co_return co_await StreamerSeam::make(std::move(maker), std::move(onPacket));
}

VideoCodec ScreenStreamingSeam::preferredCodec(bool clientSupportsHEVC) {
  return tarnwick::preferredCodec(services_.settings, clientSupportsHEVC, services_.capacity.hardwareHEVC());
}

}  // namespace tarnwick
