// The real host streaming to the client library on loopback, measured as a
// user would see it: TarnwickHost on a private X server (dummy driver), a
// user-mode PulseAudio and a private D-Bus, serving a 2420 x 1668 device;
// text scrolls over the virtual display so that every frame changes. After
// a warm-up the bench counts for a fixed time:
//   - frames a second received and decoded by the client;
//   - host CPU per frame: CPU time of the host process (utime + stime) over
//     the window, divided by the frames it sent (the client's count of
//     received packets; nothing is lost on loopback);
//   - capture-to-packet p50/p99: the host's own latency field of each packet;
//   - capture-to-decoded p50/p99: see FrameTiming.h for how it is computed;
//   - the host's peak resident memory (VmHWM) over the whole run, and over
//     the measured window alone, and where its memory lies at the end of
//     the window (capture grab, NV12 pictures, encoder, heap with the
//     channel's buffers, libraries);
//   - the screen path's stages measured alone on the same display (a copy
//     of ScreenPipelineBench: MIT-SHM read, libyuv NV12, our x264 session),
//     their CPU against the host's CPU per frame;
//   - the peer in the same run on the same CPUs: FFmpeg's x11grab of the
//     same display into libx264 with the same threads, bit rate and
//     content (yuv420p, frames passed through, none repeated), at the
//     session's rate and at its top rate, side by side with the host.
//
// glibc puts large blocks in its heaps once a freed one has raised its
// threshold, where the breakdown cannot tell them apart;
// --large-blocks-apart starts the host with a fixed threshold of 1 MiB, so
// that each picture and encoder frame is a mapping of its own.
//
//   HostStreamingBench [--seconds 20] [--warm-up 5] [--codec hevc|h264] [--no-peer] [--large-blocks-apart]
//                      [--show-log]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "bench/RealHost/BenchOptions.h"
#include "bench/RealHost/DisplayRegion.h"
#include "bench/RealHost/FfmpegPeer.h"
#include "bench/RealHost/MemoryBreakdown.h"
#include "bench/RealHost/ProcessSample.h"
#include "bench/RealHost/TimedClient.h"
#include "bench/ScreenPipeline/ScreenPipeline.h"
#include "tests/Support/PairedClient.h"
#include "tests/Support/RunningHost.h"

using namespace tarnwick;
using namespace tarnwick::bench;
using namespace std::chrono_literals;

namespace {

constexpr double peakMemoryGoalMegabytes = 150;
constexpr int screenScale = 2;

// The number in the first log line since `from` that matches `pattern`
// (one group), once such a line appears.
std::optional<double> loggedNumber(const testing::RunningHost& host, const std::string& pattern,
                                   std::chrono::milliseconds limit, std::size_t from = 0) {
  const std::regex line(pattern);
  double number = 0;
  const auto found = [&] {
    const std::string text = host.logText();
    const std::string since = text.substr(std::min(from, text.size()));
    std::smatch match;
    if (!std::regex_search(since, match, line)) return false;
    number = std::atof(match[1].str().c_str());
    return true;
  };
  if (!testing::waitUntil(found, limit)) return std::nullopt;
  return number;
}

// The stages measured alone by a copy of ScreenPipelineBench on `region`:
// its "stages ours" line as name=value pairs (empty when it could not run).
std::map<std::string, double> stagesAlone(const Region& region, int frames) {
  std::map<std::string, double> out;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                                        "ScreenPipeline" / "ScreenPipelineBench";
  if (!std::filesystem::exists(program)) return out;
  testing::ChildProcess stages({program.string(), "--stages", region.display, std::to_string(region.x),
                                std::to_string(region.y), std::to_string(frames), "ours"},
                               true);
  std::istringstream words(stages.readLine(std::chrono::seconds(120)));
  for (std::string word; words >> word;)
    if (const auto eq = word.find('='); eq != std::string::npos)
      out[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
  return out;
}

void printLatency(const char* name, std::vector<double> values) {
  std::printf("%-34s p50 %7.2f ms   p99 %7.2f ms   (%zu frames; no stated goal)\n", name, percentile(values, 50),
              percentile(values, 99), values.size());
}

}  // namespace

int main(int argc, char** argv) {
  const BenchOptions options(argc, argv);
  if (options.has("help")) {
    std::printf(
        "Usage: HostStreamingBench [--seconds 20] [--warm-up 5] [--codec hevc|h264] [--no-peer] "
        "[--large-blocks-apart] [--show-log]\n");
    return 0;
  }
  const double seconds = options.number("seconds", 20);
  const double warmUp = options.number("warm-up", 5);
  const bool h264 = options.text("codec", "hevc") == "h264";

  if (options.has("large-blocks-apart")) ::setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=1048576", 1);
  // First, before any thread opens a socket (it may move this process into
  // a network namespace of its own).
  testing::RunningHost host;
  std::printf("host pid %d on display %s, listening on 127.0.0.1:%u\n", int(host.pid()), host.display().c_str(),
              host.port());
  // The encoder capacity decides between 60 and 120 frames a second; the
  // first start measures it in the background.
  if (const auto capacity = loggedNumber(host, "Video encoder: ([0-9.]+) megapixels a second", 90s))
    std::printf("host's encoder capacity: %.0f megapixels a second (120 fps needs %.0f)\n", *capacity,
                displayWidth * displayHeight * 120 / 1e6 * 1.2);
  else
    std::printf("host's encoder capacity: not measured within 90 s (the session stays at 60 fps)\n");

  testing::PairedClient pairing(host.port());
  const HostPairing record = pairing.pair(host.pairingCode());

  HostFeatures features = testing::PairedClient::defaultFeatures();
  features.insert(HostFeatures::highFrameRate);
  if (h264) features.remove(HostFeatures::hevc);
  TimedClient client(host.port());
  const std::size_t logBefore = host.logText().size();
  const HostInfo info = client.connect(record, ClientScreen{displayWidth, displayHeight, screenScale}, features);
  const auto fps = loggedNumber(host, "Streaming [0-9]+x[0-9]+ at ([0-9]+) fps", 10s, logBefore);
  const double goalFps = fps.value_or(60);
  std::printf("session: %lldx%lld, %s, %.0f fps\n", static_cast<long long>(info.width),
              static_cast<long long>(info.height), info.features.contains(HostFeatures::hevc) ? "HEVC" : "H.264",
              goalFps);

  std::optional<Region> region;
  for (int i = 0; i < 100 && !region; ++i, std::this_thread::sleep_for(100ms))
    region = displayRegion(host.display(), displayWidth, displayHeight);
  if (!region) {
    std::fprintf(stderr, "no %dx%d display on %s\n", displayWidth, displayHeight, host.display().c_str());
    return 1;
  }
  std::printf("virtual display at %d,%d; text scrolls %d rows a frame at %d Hz\n", region->x, region->y, rowsPerFrame,
              frameRate);
  ScrollingText text(*region);
  std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));

  client.timing().restart();
  const ProcessSample before = ProcessSample::of(host.pid());
  // Starts the host's peak resident size again from its current size, so
  // that the window's own peak shows apart from the start-up's (the encoder
  // capacity probe).
  const bool peakRestarted = bool(std::ofstream("/proc/" + std::to_string(host.pid()) + "/clear_refs") << "5");
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const FrameTiming::Window window = client.timing().window();
  const ProcessSample after = ProcessSample::of(host.pid());
  const std::size_t pictureBytes = std::size_t(info.width) * std::size_t(info.height) * 3 / 2;
  const MemoryBreakdown memory = MemoryBreakdown::of(host.pid(), pictureBytes);
  const bool lost = client.disconnected();
  client.disconnect();

  std::vector<double> captureToDecoded;
  for (const auto& frame : window.decoded) captureToDecoded.push_back(frame.captureToDecoded());
  const double cpuMilliseconds = (after.cpuSeconds - before.cpuSeconds) * 1000.0;
  const double sent = double(std::max<std::int64_t>(window.packets, 1));

  std::printf("\nover %.1f s after %.0f s of warm-up (the session's goal is its frame rate):\n", window.seconds,
              warmUp);
  std::printf("%-34s %7.1f fps   goal %.0f\n", "frames received", double(window.packets) / window.seconds, goalFps);
  std::printf("%-34s %7.1f fps   goal %.0f\n", "frames decoded", double(window.decoded.size()) / window.seconds,
              goalFps);
  std::printf("%-34s %7.1f Mbit/s, %lld keyframes\n", "video", double(window.bytes) * 8 / 1e6 / window.seconds,
              static_cast<long long>(window.keyframes));
  std::printf("%-34s %7.2f ms    (%.0f %% of one CPU)\n", "host CPU per frame", cpuMilliseconds / sent,
              cpuMilliseconds / 10.0 / window.seconds);
  printLatency("capture to packet (host)", window.hostMilliseconds);
  printLatency("capture to decoded (client)", captureToDecoded);
  std::printf("%-34s %7.1f MB    goal under %.0f MB\n", "host peak memory (VmHWM), all run",
              std::max(before.peakResidentMegabytes, after.peakResidentMegabytes), peakMemoryGoalMegabytes);
  if (peakRestarted)
    std::printf("%-34s %7.1f MB    goal under %.0f MB\n", "host peak memory while measured",
                after.peakResidentMegabytes, peakMemoryGoalMegabytes);
  std::printf("%-34s %7.1f MB    %lld threads, %lld open files\n", "host memory at the end (VmRSS)",
              after.residentMegabytes, static_cast<long long>(after.threads), static_cast<long long>(after.openFiles));
  std::printf("%-34s %7lld\n", "frames shown by the client", static_cast<long long>(client.framesShown()));
  memory.print("host memory at the end of the window");

  // The stages alone and the peer, on the display the session showed (kept
  // by the host for a minute after the session) with the text still moving.
  const auto stages = stagesAlone(*region, 240);
  const double hostCpu = cpuMilliseconds / sent;
  if (!stages.empty()) {
    const double capture = stages.at("capture_cpu"), convert = stages.at("convert_cpu"),
                 encode = stages.at("encode_cpu");
    const double sum = capture + convert + encode;
    std::printf(
        "\nstages alone, 240 frames (CPU of the stage's process, wall in brackets): capture %.2f (%.2f) ms, "
        "conversion %.2f (%.2f) ms, encoding %.2f (%.2f) ms; sum %.2f ms\n",
        capture, stages.at("capture"), convert, stages.at("convert"), encode, stages.at("encode"), sum);
    std::printf("%-34s %7.2f     goal at most 1.10 (host CPU per frame over the sum of its stages alone)\n",
                "host CPU against its stages", hostCpu / std::max(sum, 0.001));
    std::printf(
        "shares of the host's CPU per frame: capture %.0f %%, conversion %.0f %%, encoding %.0f %%, the rest "
        "(send, session, control) %.0f %%\n",
        100 * capture / hostCpu, 100 * convert / hostCpu, 100 * encode / hostCpu,
        100 * std::max(0.0, hostCpu - sum) / hostCpu);
    std::printf(
        "latency's stages alone (wall): capture and conversion %.2f ms on the capture thread, encoding %.2f ms on "
        "the encoder's; capture-to-packet p50 %.2f ms (goal 4), p99 %.2f ms (goal 6)\n",
        stages.at("capture") + stages.at("convert"), stages.at("encode"), percentile(window.hostMilliseconds, 50),
        percentile(window.hostMilliseconds, 99));
  }

  if (!options.has("no-peer")) {
    const double peerSeconds = std::min(seconds, 10.0);
    std::printf("\nthe peer, on the same display and CPUs:\n");
    const PeerResult peer = runFfmpegPeer(*region, int(goalFps), 2, peerSeconds);
    const PeerResult top = runFfmpegPeer(*region, 1000, 2, std::min(peerSeconds, 5.0));
    std::printf("ffmpeg repeated frames: %s\n", peer.repeated.empty() ? "none" : peer.repeated.c_str());
    // The host's stages overlap (capture and conversion on one thread,
    // encoding on another), so its top rate is set by the slower of the two.
    const double ourTop =
        stages.empty() ? 0 : 1000 / std::max({stages.at("capture") + stages.at("convert"), stages.at("encode"), 0.001});
    std::printf("\n%-34s %10s %10s %8s\n", "", "host", "ffmpeg", "ratio");
    printSideBySide("frames a second at the top rate", ourTop, top.fps(),
                    "(host: 1000 / its slower overlapped stage alone; ffmpeg: grabbing at 1000 a second)");
    printSideBySide("frames a second at the session's", double(window.packets) / window.seconds, peer.fps(), "");
    printSideBySide("CPU per frame", hostCpu, peer.cpuMillisecondsPerFrame, "ms (the side's own process)");
    printSideBySide("bytes per frame", double(window.bytes) / sent, peer.bytesPerFrame, "");
    printSideBySide("capture-to-packet p50", percentile(window.hostMilliseconds, 50),
                    percentile(peer.latencyMilliseconds, 50), "ms (ffmpeg: grab to arrival here)");
    printSideBySide("capture-to-packet p99", percentile(window.hostMilliseconds, 99),
                    percentile(peer.latencyMilliseconds, 99), "ms");
    printSideBySide("peak memory", after.peakResidentMegabytes, peer.peakMegabytes, "MB");
  }
  text.stop();
  if (lost) std::printf("the session ended during the measurement\n");
  if (options.has("show-log")) std::printf("\nthe host's log:\n%s", host.logText().c_str());
  return lost ? 1 : 0;
}
