#pragma once
// A client device whose video is timed frame by frame: the client library
// over the real network transport to a host on 127.0.0.1, with its channel
// and decoder seen through FrameTiming. It connects with a stored pairing
// (pairing itself is tests/Support/PairedClient's), starts the session and
// consumes its events as an application would. Calls block until the
// client's queue has done the work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "HostClient/HostPairing.h"
#include "RemoteCore/HostFeatures.h"
#include "RemoteCore/HostMessage.h"
#include "bench/RealHost/FrameTiming.h"

namespace tarnwick::bench {

class TimedClient {
 public:
  explicit TimedClient(std::uint16_t port);
  ~TimedClient();
  TimedClient(const TimedClient&) = delete;
  TimedClient& operator=(const TimedClient&) = delete;

  // Throws what the handshake threw.
  HostInfo connect(const HostPairing& pairing, ClientScreen screen, HostFeatures features);
  void disconnect();

  FrameTiming& timing();
  std::int64_t framesShown() const { return framesShown_.load(); }  // video frame events consumed
  bool disconnected() const { return disconnected_.load(); }

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::uint16_t port_;
  std::atomic<std::int64_t> framesShown_{0};
  std::atomic<bool> disconnected_{false};
};

}  // namespace tarnwick::bench
