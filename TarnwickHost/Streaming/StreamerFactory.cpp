/*
 * Turns the factory's services into the set a ScreenStreamer needs, builds a streamer with it for
 * a session, and picks the codec from the settings, the client's support and the measured hardware
 * support.
 */
#include "TarnwickHost/Streaming/StreamerFactory.h"

#include "TarnwickHost/Streaming/VideoPreferences.h"

namespace tarnwick {

ScreenStreamerServices StreamerFactory::streamerServices() const {
  // The lambda below binds to the probe itself, not to this factory or a local copy, so the probe
  // must outlive the streamer.
  ScreenLockProbe& lockProbe = services_.lockProbe;
  ScreenStreamerServices s{services_.capture,        services_.encoders,
                           services_.settings,       services_.log,
                           services_.logSampled,     [&lockProbe] { return lockProbe.screenIsLocked(); },
                           services_.displaySummary, services_.captureQueue};
  // Passing the member explicitly bypasses the struct's default, and calling an empty function
  // would throw.
  if (!s.displaySummary) s.displaySummary = [] { return std::string(); };
  return s;
}

asio::awaitable<std::shared_ptr<control::StreamControl>> StreamerFactory::make(
    std::optional<std::uint32_t> displayID, std::int64_t width, std::int64_t height, VideoCodec codec,
    std::int64_t frameRate, std::function<std::int64_t()> queuedBytes, PacketHandler onPacket) {
  // Named first: GCC 12 destroys an aggregate made inside a co_await
  // statement twice, releasing the capture queue once too often.
  auto services = streamerServices();
  // An asio awaitable starts only when awaited, so the display lookup begins at the co_await.
  auto making = ScreenStreamer::make(std::move(services), displayID, width, height, codec, static_cast<int>(frameRate),
                                     std::move(queuedBytes), std::move(onPacket));
  std::shared_ptr<ScreenStreamer> streamer = co_await std::move(making);
  co_return streamer;
}

VideoCodec StreamerFactory::preferredCodec(bool clientSupportsHEVC) {
  // Qualified because this member hides the free function of the same name.
  return tarnwick::preferredCodec(services_.settings, clientSupportsHEVC, services_.capacity.hardwareHEVC());
}

}  // namespace tarnwick
