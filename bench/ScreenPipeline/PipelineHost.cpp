// Our side of the pipeline, in a process of its own: capture (MIT-SHM,
// DAMAGE, libyuv), the screen streamer with x264, the message channel over
// loopback TLS. Prints "port N", then one "result" line after the run.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "Base/StandardErrorLogSink.h"
#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Platform/Capture/Linux/XcbScreenCapture.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Testing/LoopbackTls.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"
#include "RemoteCore/MessageChannel.h"
#include "TarnwickHost/Streaming/ScreenStreamer.h"
#include "bench/ScreenPipeline/ScreenPipeline.h"

namespace tarnwick::bench {

namespace {

// The session's limit on video waiting in the channel.
constexpr std::int64_t videoDropBytes = 3 * 1024 * 1024;

struct Measures {
  // Guards the members below, which the capture, packet and statistics callbacks update while the
  // main thread switches the measuring on and off and finally reads the totals.
  std::mutex lock;
  bool on = false;
  std::int64_t frames = 0, bytes = 0, drops = 0, captured = 0;
  double captureMs = 0, convertMs = 0;
  std::vector<double> latencies;
  std::vector<std::pair<double, double>> delivery;  // (capture delivery, encode) per statistics line
};

// Passes everything on and sums the stage times of captured frames.
class StageRecordingCapture final : public ScreenCaptureSystem {
 public:
  StageRecordingCapture(ScreenCaptureSystem& inner, Measures& measures) : inner_(inner), measures_(measures) {}
  std::vector<CaptureDisplay> shareableDisplays() override { return inner_.shareableDisplays(); }
  std::unique_ptr<CaptureStream> makeStream(const CaptureDisplay& display, const CaptureConfiguration& configuration,
                                            SerialQueue& queue, OutputHandler output, StopHandler stopped) override {
    // The handler given to the inner system captures this, so the wrapper and its Measures must
    // outlive the streams it makes.
    return inner_.makeStream(
        display, configuration, queue,
        [this, output = std::move(output)](const CapturedFrame& frame) {
          {
            // The lock ends with this inner block, before output runs. The mutex is not recursive,
            // so holding it across output would deadlock if that call led to a packet callback on
            // the same thread.
            std::lock_guard hold(measures_.lock);
            if (measures_.on && frame.status == CaptureFrameStatus::complete) {
              ++measures_.captured;
              measures_.captureMs += std::chrono::duration<double, std::milli>(frame.stages.capture).count();
              measures_.convertMs += std::chrono::duration<double, std::milli>(frame.stages.conversion).count();
            }
          }
          output(frame);
        },
        std::move(stopped));
  }

 private:
  ScreenCaptureSystem& inner_;
  Measures& measures_;
};

// Runs a coroutine on the queue and blocks the calling thread until it is done, polling once a
// millisecond. The caller must not be the thread that serves the queue, or the flow could never
// progress.
template <typename T>
T await(SerialQueue& queue, asio::awaitable<T> flow) {
  auto task = spawn(queue, std::move(flow));
  while (!task.isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return task.result();
}

}  // namespace

// Waits for the client to connect, streams to it, and measures only the span between the two
// switches of m.on. Returns 1 without a result line if no client arrives within 30 seconds.
int runHost(const Region& region, double seconds) {
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  SocketTransport transport(interfaces);
  ThreadQueue listening("bench-listen"), session("bench-session");
  const PreSharedKey key{"bench", testing::keyOf(9)};
  testing::LoopbackListener listener(transport, listening, testing::tlsParameters({key}));
  std::printf("port %u\n", unsigned(listener.port()));
  // The parent waits for this line before it connects, and stdout into a pipe is buffered, so
  // without the flush both processes would wait for each other.
  std::fflush(stdout);
  auto connection = listener.next(std::chrono::seconds(30));
  if (!connection) return 1;
  auto channel = MessageChannel::make(connection, settings, interfaces);
  await(session, channel->start());

  Measures m;
  XcbScreenCapture x11(region.display, [&] {
    // Offers the region as the only display, which is why front() below picks it.
    return std::vector<CaptureDisplay>{{1, region.x, region.y, region.width, region.height, double(frameRate), true}};
  });
  StageRecordingCapture capture(x11, m);
  auto toStderr = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
  StandardErrorLogSink encoderLog("encoder");
  LibavVideoEncoderFactory encoders({&encoderLog, {"libx264"}});
  ScreenStreamerServices services{
      capture,
      encoders,
      settings,
      toStderr,
      [&](std::string_view line) {
        double deliveryMs = 0, encodeMs = 0;
        // The stage times are available here only as text, so they are read back out of the
        // streamer's statistics lines. Lines without the phrase, or without both numbers, are
        // skipped.
        const auto at = line.find("capture delivery");
        if (at == std::string_view::npos) return;
        const std::string tail(line.substr(at));
        if (std::sscanf(tail.c_str(), "capture delivery %lf ms, encode %lf ms", &deliveryMs, &encodeMs) != 2) return;
        std::lock_guard hold(m.lock);
        if (m.on) m.delivery.emplace_back(deliveryMs, encodeMs);
      },
      nullptr,
      nullptr,
      nullptr};
  auto streamer = ScreenStreamer::create(
      services, x11.shareableDisplays().front(), 0, 0, VideoCodec::h264, frameRate,
      [channel] { return channel->pendingBytes(); },
      [&](const VideoPacket& packet) {
        // Checked before sending: at 3,145,728 waiting bytes or more the packet is not queued, and
        // false tells the streamer so.
        if (channel->pendingBytes() >= videoDropBytes) {
          std::lock_guard hold(m.lock);
          ++m.drops;
          return false;
        }
        channel->send(HostMessage::Video{packet});
        std::lock_guard hold(m.lock);
        if (m.on) {
          ++m.frames;
          m.bytes += std::int64_t(packet.data.size());
          // Microseconds become milliseconds, so 8300 is stored as 8.3.
          m.latencies.push_back(packet.hostLatencyMicroseconds / 1000.0);
        }
        return true;
      });
  // The streamer's callbacks hold the channel, so a strong pointer in the channel's handler would
  // close a cycle and keep both alive.
  std::weak_ptr<ScreenStreamer> weak = streamer;
  channel->setSendCompletionHandler([weak] {
    if (auto s = weak.lock()) s->channelHasRoom();
  });
  streamer->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // warm-up
  // Read after the warm-up, so that connection setup, encoder start and the first frames stay out
  // of the CPU figure.
  const double cpu0 = cpuSeconds(getpid());
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::lock_guard hold(m.lock);
    m.on = true;
  }
  std::this_thread::sleep_for(seconds * std::chrono::seconds(1));
  {
    std::lock_guard hold(m.lock);
    m.on = false;
  }
  // The sleep may overrun, so rates are based on the time that really passed and not on the
  // seconds asked for.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpuSeconds(getpid()) - cpu0;
  // The streamer is stopped while the channel is still open, and the handler is removed after
  // that, so the totals are read once streaming has ended.
  await(session, streamer->stop());
  channel->setSendCompletionHandler(nullptr);

  std::lock_guard hold(m.lock);
  double encodeMs = 0, deliveryMs = 0;
  for (auto [d, e] : m.delivery) deliveryMs += d, encodeMs += e;
  // At least 1, so a run without statistics lines or captured frames prints averages of 0 instead
  // of dividing by zero.
  const double lines = double(std::max<std::size_t>(m.delivery.size(), 1));
  const double captured = double(std::max<std::int64_t>(m.captured, 1));
  std::printf(
      "result frames=%lld seconds=%.3f cpu=%.3f p50=%.2f p99=%.2f peak=%.1f bytes=%lld drops=%lld capture=%.2f "
      "convert=%.2f encode=%.2f delivery=%.2f captured=%lld\n",
      static_cast<long long>(m.frames), elapsed, cpu, percentile(m.latencies, 50), percentile(m.latencies, 99),
      peakMegabytes(getpid()), static_cast<long long>(m.bytes), static_cast<long long>(m.drops), m.captureMs / captured,
      m.convertMs / captured, encodeMs / lines, deliveryMs / lines, static_cast<long long>(m.captured));
  std::fflush(stdout);
  channel->close();
  return 0;
}

}  // namespace tarnwick::bench
