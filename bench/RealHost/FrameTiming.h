#pragma once
// Times each video frame on the client side of a real session, without
// changing the client library: a connector whose channels note when each
// video packet arrives (and the capture-to-packet latency the host wrote
// into it), and a decompression service whose sessions note when each
// frame's picture is complete. Packets are matched to their pictures by
// their payload (address and size), which the decoder receives unchanged.
//
// Capture-to-decoded on one machine: the host's latency field says how long
// before the packet was built the frame was captured, so the capture instant
// is taken as the arrival instant minus that latency, and
//   capture-to-decoded = host latency + (decode completion - arrival).
// It leaves out the packet's way from the host's encoder output to the
// client's parser (TLS, loopback, framing), so it reads a little low; the
// arrival-to-decoded part is measured on this process's steady clock.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "HostClient/SessionChannel.h"
#include "Platform/VideoDecode/VideoDecompression.h"

namespace tarnwick::bench {

class FrameTiming {
 public:
  struct Frame {
    double hostMilliseconds = 0;    // capture to packet, as the host measured it
    double decodeMilliseconds = 0;  // arrival to decoded picture, here
    double captureToDecoded() const { return hostMilliseconds + decodeMilliseconds; }
  };
  struct Window {
    std::int64_t packets = 0;  // video packets received
    std::int64_t keyframes = 0;
    std::int64_t bytes = 0;                // their payload
    std::vector<double> hostMilliseconds;  // of every packet received
    std::vector<Frame> decoded;            // every picture completed
    double seconds = 0;                    // length of the window so far
  };

  FrameTiming(SessionConnector& connector, VideoDecompression& decompression);
  ~FrameTiming();

  SessionConnector& connector();
  VideoDecompression& decompression();

  // Starts a new window; what was counted so far is dropped.
  void restart();
  Window window() const;

 private:
  class Connector;
  class Channel;
  class Decompression;
  class Session;
  using Key = std::pair<const std::uint8_t*, std::size_t>;
  using Instant = std::chrono::steady_clock::time_point;

  void arrived(const HostMessage& message);
  void decoded(const Key& key);

  std::unique_ptr<Connector> connector_;
  std::unique_ptr<Decompression> decompression_;
  mutable std::mutex lock_;
  Instant windowStart_;                                  // guarded by lock_
  Window window_;                                        // guarded by lock_
  std::map<Key, std::pair<Instant, double>> inDecoder_;  // guarded by lock_; arrival and host latency
};

}  // namespace tarnwick::bench
