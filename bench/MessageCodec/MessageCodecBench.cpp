// Encode and decode throughput of the message codec, against memcpy of the
// same bytes measured in the same run. The bulk path hands the payload on
// without copying, so framing a 1 MB video frame should cost far less than
// copying it once; the final-send path (framedData) copies once by design.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "RemoteCore/HostMessage.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// Results are folded into this volatile variable so that the optimizer can't drop the measured
// work as unused.
volatile std::uint64_t sink = 0;

// Best time per call of `f`, in seconds, over several runs of at least 0.1 s.
double secondsPerCall(const std::function<void()>& f) {
  // Larger than any real timing, so the first run replaces it.
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    std::uint64_t calls = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
      // Sixteen calls per clock reading spread the cost of reading the clock. The loop body runs
      // at least once, so calls is never zero in the division below.
      for (int i = 0; i < 16; ++i) f();
      calls += 16;
      now = Clock::now();
    } while (now - start < std::chrono::milliseconds(100));
    // Each run yields its mean time per call and the smallest of the five means is kept, as the
    // run least disturbed by other activity.
    best = std::min(best, std::chrono::duration<double>(now - start).count() / static_cast<double>(calls));
  }
  return best;
}

// For example 1,000,000 bytes in 0.0005 s print as 2000 MB/s and 500 us; against a memcpy time of
// 0.00005 s the last column shows 10x.
void report(const char* name, double bytes, double seconds, double memcpySeconds) {
  std::printf("%-34s %10.1f MB/s  %10.3f us/op  %8.3fx memcpy time\n", name, bytes / seconds / 1e6, seconds * 1e6,
              seconds / memcpySeconds);
}

// A fixed seed gives the same bytes in every run, so results can be compared.
ByteBuffer randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return ByteBuffer(std::move(bytes));
}

double memcpyTime(const ByteBuffer& source) {
  std::vector<std::uint8_t> destination(source.size());
  return secondsPerCall([&] {
    std::memcpy(destination.data(), source.data(), source.size());
    // Reading one copied byte keeps the copy from being optimized away. The source must not be
    // empty, or the index would be out of range.
    sink = sink + destination[source.size() / 2];
  });
}

void videoFrame() {
  const ByteBuffer data = randomBytes(1 << 20, 1);
  const HostMessage video = HostMessage::Video{
      {VideoCodec::hevc, true, 2420, 1668, 900, {randomBytes(24, 2), randomBytes(40, 3), randomBytes(8, 4)}, data}};
  const ByteBuffer received = video.framedData();
  // Decoding takes the message without its first four framed bytes, so they are sliced off once,
  // outside the timed part.
  const ByteBuffer body = received.slice(4);
  const double bytes = static_cast<double>(received.size());
  const double copy = memcpyTime(received);

  std::printf("1 MiB video message (%zu bytes framed)\n", received.size());
  report("memcpy of the framed bytes", bytes, copy, copy);
  report("frame (head + shared payload)", bytes, secondsPerCall([&] {
           const MessageFrame f = video.frame();
           sink = sink + f.size();
         }),
         copy);
  report("framedData (one contiguous copy)", bytes, secondsPerCall([&] { sink = sink + video.framedData().size(); }),
         copy);
  report("decode (payload sliced)", bytes, secondsPerCall([&] {
           const HostMessage m = HostMessage::decode(body);
           sink = sink + m.as<HostMessage::Video>()->packet.data.size();
         }),
         copy);
}

void smallInputStream() {
  std::vector<HostMessage> stream;
  std::mt19937 rng(5);
  for (int i = 0; i < 4096; ++i) {
    const auto x = static_cast<std::int64_t>(rng() % 2420), y = static_cast<std::int64_t>(rng() % 1668);
    // Of every four messages two are pointer moves, one is a scroll and one a key: 2048, 1024 and
    // 1024 in total. The key flag follows bit 3 of i, so it is false for 3 and 7 and true for 11
    // and 15.
    switch (i % 4) {
      case 0:
      case 1: stream.push_back(HostMessage::Pointer{x, y, PointerButtons::left}); break;
      case 2: stream.push_back(HostMessage::Scroll{x, y, 0.5f, -3.25f, ScrollPhase::changed}); break;
      default: stream.push_back(HostMessage::Key{0x61, (i & 8) != 0}); break;
    }
  }
  std::vector<std::uint8_t> all;
  std::vector<ByteBuffer> bodies;
  for (const auto& m : stream) {
    const ByteBuffer framed = m.framedData();
    all.insert(all.end(), framed.begin(), framed.end());
    bodies.push_back(framed.slice(4));
  }
  // The joined copy serves only as the memcpy baseline; decoding works on the separate bodies.
  const ByteBuffer joined(std::move(all));
  const double bytes = static_cast<double>(joined.size());
  const double copy = memcpyTime(joined);

  std::printf("\nstream of %zu small input messages (%zu bytes framed)\n", stream.size(), joined.size());
  report("memcpy of the framed bytes", bytes, copy, copy);
  // One timed call walks the whole stream, which matches the byte total passed to report(). The
  // per-message line divides by the count: 409.6 us for a pass over 4096 messages is 100 ns each.
  const double encode = secondsPerCall([&] {
    for (const auto& m : stream) sink = sink + m.frame().size();
  });
  report("frame each message", bytes, encode, copy);
  const double decode = secondsPerCall([&] {
    for (const auto& b : bodies) sink = sink + HostMessage::decode(b).typeCode();
  });
  report("decode each message", bytes, decode, copy);
  std::printf("%-34s %10.1f ns encode  %10.1f ns decode\n", "per message", encode / stream.size() * 1e9,
              decode / stream.size() * 1e9);
}

}  // namespace

int main() {
  videoFrame();
  smallInputStream();
  return 0;
}
