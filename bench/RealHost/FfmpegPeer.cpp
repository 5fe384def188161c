/*
 * Runs ffmpeg as a child that streams to a loopback socket, and measures what arrives. A reader
 * thread feeds each read, with its wall-clock time, to a transport stream parser, which finds the
 * frames and subtracts their stamps from that time. The calling thread sleeps through warm-up and
 * window, switching the counting on and off under the parser's lock.
 */
#include "bench/RealHost/FfmpegPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/RealHost/ProcessSample.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick::bench {

namespace {

constexpr std::size_t tsPacket = 188;
constexpr std::uint64_t ptsMask = (1ull << 33) - 1;

// x11grab stamps each frame with the wall clock (av_gettime) before it reads it.
std::uint64_t wallMicroseconds() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Video frames out of an MPEG-TS byte stream: one PES packet a frame.
class TransportStreamFrames {
 public:
  // Feeds bytes as they arrive, at wall-clock time `now` (microseconds).
  void feed(const std::uint8_t* data, std::size_t size, std::uint64_t now) {
    pending_.insert(pending_.end(), data, data + size);
    std::size_t at = 0;
    while (pending_.size() - at >= tsPacket) {
      if (pending_[at] != 0x47) {  // lost alignment: look for the next sync byte
        ++at;
        continue;
      }
      packet(pending_.data() + at, now);
      at += tsPacket;
    }
    // A packet cut off by the end of a read waits here for its rest: 400 aligned bytes are two
    // packets and 24 bytes kept.
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(at));
  }

  std::mutex lock;  // guards the figures below
  std::int64_t frames = 0;
  std::int64_t bytes = 0;
  std::vector<double> latencies;
  bool counting = false;

 private:
  void packet(const std::uint8_t* p, std::uint64_t now) {
    const bool start = p[1] & 0x40;
    // Bit 0 announces a payload, bit 1 an adaptation field before it, whose length byte p[4]
    // doesn't count itself: with p[4] = 7 the payload starts at 4 + 1 + 7 = 12.
    const int control = (p[3] >> 4) & 3;
    std::size_t offset = 4;
    if (control & 2) offset += 1 + p[4];
    if (!(control & 1) || offset >= tsPacket) return;
    const std::uint8_t* payload = p + offset;
    std::size_t length = tsPacket - offset;
    const int pid = ((p[1] & 0x1f) << 8) | p[2];
    // The start of a video PES packet: start code 00 00 01, then a stream id from E0 to EF. The 14
    // bytes reach to the end of the PTS at payload[13].
    if (start && length >= 14 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && (payload[3] & 0xf0) == 0xe0) {
      videoPid_ = pid;
      const std::size_t header = 9 + std::size_t(payload[8]);
      std::lock_guard hold(lock);
      if (counting) {
        ++frames;
        if (payload[7] & 0x80) {
          // The 33 bits come in groups of 3, 8, 7, 8 and 7; the shifts drop the marker bits
          // between them.
          const std::uint64_t pts = (std::uint64_t((payload[9] >> 1) & 7) << 30) | (std::uint64_t(payload[10]) << 22) |
                                    (std::uint64_t(payload[11] >> 1) << 15) | (std::uint64_t(payload[12]) << 7) |
                                    std::uint64_t(payload[13] >> 1);
          // At now = 1,000,000 the clock stands at 90,000 ticks; a PTS of 85,500 gives 4,500
          // ticks, or 50 ms. The mask keeps the difference right when the 33 bits wrap, and a
          // stamp slightly ahead of the clock comes out above 2^32 and is left out.
          const std::uint64_t delay = ((now * 9 / 100) - pts) & ptsMask;  // 90 kHz ticks
          if (delay < (1ull << 32)) latencies.push_back(double(delay) / 90.0);
        }
      }
      if (header > length) return;
      payload += header;
      length -= header;
    } else if (pid != videoPid_) {
      return;
    }
    // The guard taken above ended with its block; one thread can't lock a std::mutex twice.
    std::lock_guard hold(lock);
    if (counting) bytes += std::int64_t(length);
  }

  std::vector<std::uint8_t> pending_;
  int videoPid_ = -1;
};

}  // namespace

PeerResult runFfmpegPeer(const Region& region, int grabRate, double warmUp, double seconds) {
  PeerResult result;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose a free one, which getsockname() writes back for the command
  // line. Listening before ffmpeg starts means its connection finds the socket ready.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    return result;
  }
  const std::string log = "/tmp/HostStreamingBench-ffmpeg-" + std::to_string(getpid()) + ".log";
  // -copyts and the demuxer's time base keep x11grab's wall-clock stamps
  // on the packets; -muxdelay 0 keeps the muxer from adding its own delay.
  const std::string command =
      "exec " + ffmpegGrabCommand(region, grabRate, "-nostdin",
                                  "-copyts -enc_time_base -1 -flush_packets 1 -muxdelay 0 -muxpreload 0 -f mpegts "
                                  "tcp://127.0.0.1:" +
                                      std::to_string(ntohs(address.sin_port)) + " 2>" + log);
  std::printf("ffmpeg: %s\n", command.c_str() + 5);
  std::fflush(stdout);
  // exec replaces the shell, so the pid sampled below is ffmpeg's own.
  testing::ChildProcess ffmpeg({"/bin/sh", "-c", command});
  // Bounds accept4(), so an ffmpeg that never connects ends the run after 20 s with ran false.
  timeval wait{20, 0};
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (connection < 0) return result;
  TransportStreamFrames stream;
  std::atomic<bool> done{false};
  // Reads during the warm-up too, so that ffmpeg doesn't stall on a full socket.
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(1 << 20);
    while (!done) {
      const ssize_t n = read(connection, buffer.data(), buffer.size());
      if (n <= 0) break;
      stream.feed(buffer.data(), std::size_t(n), wallMicroseconds());
    }
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
  const ProcessSample before = ProcessSample::of(ffmpeg.pid());
  {
    std::lock_guard hold(stream.lock);
    stream.counting = true;
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  {
    std::lock_guard hold(stream.lock);
    stream.counting = false;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.frames = stream.frames;
    result.bytesPerFrame = double(stream.bytes) / double(std::max<std::int64_t>(1, stream.frames));
    result.latencyMilliseconds = stream.latencies;
  }
  const ProcessSample after = ProcessSample::of(ffmpeg.pid());
  result.peakMegabytes = after.peakResidentMegabytes;
  result.cpuMillisecondsPerFrame =
      (after.cpuSeconds - before.cpuSeconds) * 1000 / double(std::max<std::int64_t>(1, result.frames));
  ffmpeg.stop();
  done = true;
  // Wakes a reader blocked in read(). The descriptor is closed only after the join, so its number
  // can't be reused while the thread still reads from it.
  shutdown(connection, SHUT_RDWR);
  reader.join();
  close(connection);
  std::ifstream lines(log);
  // Progress lines end in a carriage return; the last one with the field wins, and " dup=3 drop=0"
  // gives 3.
  for (std::string line; std::getline(lines, line, '\r');)
    if (const auto at = line.rfind(" dup="); at != std::string::npos)
      result.repeated = line.substr(at + 5, line.find(' ', at + 5) - at - 5);
  std::remove(log.c_str());
  result.ran = result.frames > 0;
  return result;
}

}  // namespace tarnwick::bench
