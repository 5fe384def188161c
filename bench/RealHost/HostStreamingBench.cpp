// The real host streaming to the client library on loopback, measured as a
// user would see it: TarnwickHost on a private X server (dummy driver), a
// user-mode PulseAudio and a private D-Bus, serving a 2420 x 1668 device;
// text scrolls over the virtual display so that every frame changes. With
// --desktop gnome the host runs on a private headless GNOME on Wayland
// session instead (mutter with its own D-Bus, PipeWire and WirePlumber),
// where a Wayland window shows the same text, moved on with every picture
// drawn at the display's rate by as much as the X11 text moves between two
// frames at 60 Hz; --desktop both streams from X11, then from GNOME, and
// puts the two side by side with GNOME's ratio to X11. After a warm-up the
// bench counts for a fixed time:
//   - frames a second received and decoded by the client;
//   - host CPU per frame: CPU time of the host process (utime + stime) over
//     the window, divided by the frames it sent (the client's count of
//     received packets; nothing is lost on loopback);
//   - capture-to-packet p50/p99: the host's own latency field of each packet;
//   - capture-to-decoded p50/p99: see FrameTiming.h for how it is computed;
//   - the host's CPU a second with the screen unchanged for a few seconds
//     after the window (its timers and watches), and its CPU per frame
//     beyond that, which compares at different frame rates;
//   - the CPU of the host's child processes (display helpers, camera
//     extension) per frame;
//   - the host's peak resident memory (VmHWM) over the whole run, and over
//     the measured window alone, and where its memory lies at the end of
//     the window (capture grab, NV12 pictures, encoder, heap with the
//     channel's buffers, libraries);
//   - on X11 only, the screen path's stages measured alone on the same
//     display (a copy of ScreenPipelineBench: MIT-SHM read, libyuv NV12,
//     our x264 session), their CPU against the host's CPU per frame;
//   - on X11 only, the peer in the same run on the same CPUs: FFmpeg's x11grab of the
//     same display into libx264 with the same threads, bit rate and
//     content (yuv420p, frames passed through, none repeated), at the
//     session's rate and at its top rate, side by side with the host.
//
// glibc puts large blocks in its heaps once a freed one has raised its
// threshold, where the breakdown cannot tell them apart;
// --large-blocks-apart starts the host with a fixed threshold of 1 MiB, so
// that each picture and encoder frame is a mapping of its own.
//
// The device offers 120 frames a second on X11 alone; with GNOME it offers
// 60 unless --device-rate 120 says otherwise, as mutter runs a screen cast's
// monitor at 60 Hz, so that both desktops stream at the same rate.
//
//   HostStreamingBench [--desktop x11|gnome|both] [--seconds 20] [--warm-up 5] [--codec hevc|h264]
//                      [--device-rate 120|60] [--no-peer] [--large-blocks-apart] [--show-log]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "bench/RealHost/BenchOptions.h"
#include "bench/RealHost/DisplayRegion.h"
#include "bench/RealHost/FfmpegPeer.h"
#include "bench/RealHost/GnomeScrollingText.h"
#include "bench/RealHost/MemoryBreakdown.h"
#include "bench/RealHost/ProcessSample.h"
#include "bench/RealHost/ScreenCastMonitor.h"
#include "bench/RealHost/StreamingFigures.h"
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
constexpr double idleSeconds = 3;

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

enum class Desktop { x11, gnome };

struct Settings {
  double seconds = 20;
  double warmUp = 5;
  bool h264 = false;
  bool highFrameRate = true;  // the device offers 120 frames a second
  bool peer = true;
  bool showLog = false;
};

// CPU seconds so far of each child process of `pid`.
std::map<pid_t, double> childrenCpu(pid_t pid) {
  std::map<pid_t, double> cpu;
  for (pid_t child : childrenOf(pid))
    if (const ProcessSample sample = ProcessSample::of(child); sample.cpuSeconds >= 0) cpu[child] = sample.cpuSeconds;
  return cpu;
}

// CPU seconds the children spent between two looks (a child started in between from its start).
double cpuSpent(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
  double spent = 0;
  for (const auto& [pid, seconds] : after) {
    const auto earlier = before.find(pid);
    spent += seconds - (earlier == before.end() ? 0 : earlier->second);
  }
  return spent;
}

// The screen path's stages alone and FFmpeg's x11grab peer on the display
// the session showed (kept by the host for a minute after the session),
// with the text still moving.
void x11Comparisons(const Region& region, const FrameTiming::Window& window, double hostCpu, double sessionFps,
                    double peakMegabytes, const Settings& settings) {
  const auto stages = stagesAlone(region, 240);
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
  if (!settings.peer) return;
  const double peerSeconds = std::min(settings.seconds, 10.0);
  std::printf("\nthe peer, on the same display and CPUs:\n");
  const PeerResult peer = runFfmpegPeer(region, int(sessionFps), 2, peerSeconds);
  const PeerResult top = runFfmpegPeer(region, 1000, 2, std::min(peerSeconds, 5.0));
  std::printf("ffmpeg repeated frames: %s\n", peer.repeated.empty() ? "none" : peer.repeated.c_str());
  // The host's stages overlap (capture and conversion on one thread,
  // encoding on another), so its top rate is set by the slower of the two.
  const double ourTop =
      stages.empty() ? 0 : 1000 / std::max({stages.at("capture") + stages.at("convert"), stages.at("encode"), 0.001});
  const double sent = double(std::max<std::int64_t>(window.packets, 1));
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
  printSideBySide("peak memory", peakMegabytes, peer.peakMegabytes, "MB");
}

// What moves on the virtual display while the session streams: an
// override-redirect X window, or a Wayland window on mutter's monitor.
struct MovingContent {
  std::optional<Region> region;  // X11
  std::unique_ptr<ScrollingText> x11;
  std::unique_ptr<GnomeScrollingText> gnome;

  void restart() {
    if (gnome) gnome->restart();
  }
  // Takes the content away (the screen then stays as it is) and brings it
  // back, on X11 only, for what runs after.
  void pause() {
    x11.reset();
    gnome.reset();
  }
  void resume() {
    if (region) x11 = std::make_unique<ScrollingText>(*region);
  }
  double picturesPerSecond() { return gnome ? gnome->picturesPerSecond() : double(frameRate); }
  void stop() {
    if (x11) x11->stop();
    gnome.reset();
  }
};

// Shows the content over the host's virtual display; false (said) when the display is not found.
bool showContent(Desktop desktop, const testing::RunningHost& host, MovingContent& content) {
  if (desktop == Desktop::x11) {
    for (int i = 0; i < 100 && !content.region; ++i, std::this_thread::sleep_for(100ms))
      content.region = displayRegion(host.display(), displayWidth, displayHeight);
    if (!content.region) {
      std::fprintf(stderr, "no %dx%d display on %s\n", displayWidth, displayHeight, host.display().c_str());
      return false;
    }
    std::printf("virtual display at %d,%d; text scrolls %d rows a frame at %d Hz\n", content.region->x,
                content.region->y, rowsPerFrame, frameRate);
    content.x11 = std::make_unique<ScrollingText>(*content.region);
    return true;
  }
  std::optional<std::string> connector;
  for (int i = 0; i < 100 && !connector; ++i, std::this_thread::sleep_for(100ms))
    connector = screenCastMonitor(displayWidth, displayHeight);
  if (!connector) {
    std::fprintf(stderr, "mutter shows no %dx%d monitor for the host's screen cast\n", displayWidth, displayHeight);
    return false;
  }
  // As far as the X11 text moves between two frames at mutter's 60 Hz.
  const int rowsPerPicture = rowsPerFrame * frameRate / 60;
  std::printf(
      "virtual display is mutter's monitor %s; a Wayland window on it scrolls text %d rows a picture, drawn "
      "at the display's rate\n",
      connector->c_str(), rowsPerPicture);
  content.gnome = std::make_unique<GnomeScrollingText>(*connector, rowsPerPicture);
  return true;
}

// One run of the host on `desktop`; its figures, none when it could not stream.
std::optional<StreamingFigures> streamFrom(Desktop desktop, const Settings& settings) {
  std::printf("\n== %s\n", desktop == Desktop::x11 ? "X11 (a private X server, dummy driver)"
                                                   : "GNOME on Wayland (a private headless mutter)");
  testing::RunningHost::Options hostOptions;
  hostOptions.gnome = desktop == Desktop::gnome;
  testing::RunningHost host(hostOptions);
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
  if (!settings.highFrameRate) features.remove(HostFeatures::highFrameRate);
  if (settings.h264) features.remove(HostFeatures::hevc);
  TimedClient client(host.port());
  const std::size_t logBefore = host.logText().size();
  const HostInfo info = client.connect(record, ClientScreen{displayWidth, displayHeight, screenScale}, features);
  const auto fps = loggedNumber(host, "Streaming [0-9]+x[0-9]+ at ([0-9]+) fps", 10s, logBefore);
  const double goalFps = fps.value_or(60);
  std::printf("session: %lldx%lld, %s, %.0f fps (the device offers %d)\n", static_cast<long long>(info.width),
              static_cast<long long>(info.height), info.features.contains(HostFeatures::hevc) ? "HEVC" : "H.264",
              goalFps, settings.highFrameRate ? 120 : 60);

  MovingContent content;
  if (!showContent(desktop, host, content)) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::duration<double>(settings.warmUp));

  StreamingFigures figures;
  figures.sessionFps = goalFps;
  figures.loadBefore = loadAverage();
  client.timing().restart();
  content.restart();
  const ProcessSample before = ProcessSample::of(host.pid());
  const auto helpersBefore = childrenCpu(host.pid());
  // Starts the host's peak resident size again from its current size, so
  // that the window's own peak shows apart from the start-up's (the encoder
  // capacity probe).
  const bool peakRestarted = bool(std::ofstream("/proc/" + std::to_string(host.pid()) + "/clear_refs") << "5");
  std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
  const FrameTiming::Window window = client.timing().window();
  const ProcessSample after = ProcessSample::of(host.pid());
  const auto helpersAfter = childrenCpu(host.pid());
  figures.contentFps = content.picturesPerSecond();
  figures.loadAfter = loadAverage();
  const std::size_t pictureBytes = std::size_t(info.width) * std::size_t(info.height) * 3 / 2;
  const MemoryBreakdown memory = MemoryBreakdown::of(host.pid(), pictureBytes);
  const bool lost = client.disconnected();
  // The session with nothing changing on the screen: what the host spends
  // a second whatever the frame rate (its timers and watches), so that CPU
  // per frame compares apart from it at different rates.
  content.pause();
  std::this_thread::sleep_for(1s);
  client.timing().restart();
  const ProcessSample idleStart = ProcessSample::of(host.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  const ProcessSample idleEnd = ProcessSample::of(host.pid());
  const std::int64_t idleFrames = client.timing().window().packets;
  figures.idleCpuPerSecond = (idleEnd.cpuSeconds - idleStart.cpuSeconds) * 1000.0 / idleSeconds;
  content.resume();
  client.disconnect();

  std::vector<double> captureToDecoded;
  for (const auto& frame : window.decoded) captureToDecoded.push_back(frame.captureToDecoded());
  const double cpuMilliseconds = (after.cpuSeconds - before.cpuSeconds) * 1000.0;
  const double sent = double(std::max<std::int64_t>(window.packets, 1));
  figures.receivedFps = double(window.packets) / window.seconds;
  figures.decodedFps = double(window.decoded.size()) / window.seconds;
  figures.cpuPerFrame = cpuMilliseconds / sent;
  figures.cpuPerFrameBeyondIdle = (cpuMilliseconds - figures.idleCpuPerSecond * window.seconds) / sent;
  figures.helpersCpuPerFrame = cpuSpent(helpersBefore, helpersAfter) * 1000.0 / sent;
  figures.toPacketP50 = percentile(window.hostMilliseconds, 50);
  figures.toPacketP99 = percentile(window.hostMilliseconds, 99);
  figures.toDecodedP50 = percentile(captureToDecoded, 50);
  figures.toDecodedP99 = percentile(captureToDecoded, 99);

  std::printf(
      "\nover %.1f s after %.0f s of warm-up (the session's goal is its frame rate; load average %.1f to %.1f):\n",
      window.seconds, settings.warmUp, figures.loadBefore, figures.loadAfter);
  std::printf("%-34s %7.1f fps   goal %.0f\n", "frames received", figures.receivedFps, goalFps);
  std::printf("%-34s %7.1f fps   goal %.0f\n", "frames decoded", figures.decodedFps, goalFps);
  std::printf("%-34s %7.1f Mbit/s, %lld keyframes\n", "video", double(window.bytes) * 8 / 1e6 / window.seconds,
              static_cast<long long>(window.keyframes));
  std::printf("%-34s %7.2f ms    (%.0f %% of one CPU)\n", "host CPU per frame", figures.cpuPerFrame,
              cpuMilliseconds / 10.0 / window.seconds);
  std::printf("%-34s %7.1f ms a second, then %lld frames in %.0f s\n", "host CPU with the screen unchanged",
              figures.idleCpuPerSecond, static_cast<long long>(idleFrames), idleSeconds);
  std::printf("%-34s %7.2f ms\n", "host CPU per frame beyond that", figures.cpuPerFrameBeyondIdle);
  std::printf("%-34s %7.2f ms    (display helpers, camera extension)\n", "helpers' CPU per frame",
              figures.helpersCpuPerFrame);
  printLatency("capture to packet (host)", window.hostMilliseconds);
  printLatency("capture to decoded (client)", captureToDecoded);
  std::printf("%-34s %7.1f       pictures a second\n", "the moving content drew", figures.contentFps);
  std::printf("%-34s %7.1f MB    goal under %.0f MB\n", "host peak memory (VmHWM), all run",
              std::max(before.peakResidentMegabytes, after.peakResidentMegabytes), peakMemoryGoalMegabytes);
  if (peakRestarted)
    std::printf("%-34s %7.1f MB    goal under %.0f MB\n", "host peak memory while measured",
                after.peakResidentMegabytes, peakMemoryGoalMegabytes);
  std::printf("%-34s %7.1f MB    %lld threads, %lld open files\n", "host memory at the end (VmRSS)",
              after.residentMegabytes, static_cast<long long>(after.threads), static_cast<long long>(after.openFiles));
  std::printf("%-34s %7lld\n", "frames shown by the client", static_cast<long long>(client.framesShown()));
  memory.print("host memory at the end of the window", desktop == Desktop::x11);

  if (desktop == Desktop::x11)
    x11Comparisons(*content.region, window, figures.cpuPerFrame, goalFps, after.peakResidentMegabytes, settings);
  else
    std::printf(
        "the screen path's stages alone and FFmpeg's x11grab peer read an X server's shared memory: X11's only, not "
        "run on GNOME\n");
  content.stop();
  if (lost) std::printf("the session ended during the measurement\n");
  if (settings.showLog) std::printf("\nthe host's log:\n%s", host.logText().c_str());
  if (lost) return std::nullopt;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchOptions options(argc, argv);
  if (options.has("help")) {
    std::printf(
        "Usage: HostStreamingBench [--desktop x11|gnome|both] [--seconds 20] [--warm-up 5] [--codec hevc|h264] "
        "[--device-rate 120|60] [--no-peer] [--large-blocks-apart] [--show-log]\n");
    return 0;
  }
  const std::string desktop = options.text("desktop", "x11");
  if (desktop != "x11" && desktop != "gnome" && desktop != "both") {
    std::fprintf(stderr, "--desktop takes x11, gnome or both, not %s\n", desktop.c_str());
    return 2;
  }
  Settings settings;
  settings.seconds = options.number("seconds", 20);
  settings.warmUp = options.number("warm-up", 5);
  settings.h264 = options.text("codec", "hevc") == "h264";
  settings.highFrameRate = options.number("device-rate", desktop == "x11" ? 120 : 60) > 60;
  settings.peer = !options.has("no-peer");
  settings.showLog = options.has("show-log");
  if (options.has("large-blocks-apart")) ::setenv("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=1048576", 1);

  std::optional<StreamingFigures> x11, gnome;
  try {
    // The first host is started before any thread opens a socket (it may
    // move this process into a network namespace of its own).
    if (desktop != "gnome") x11 = streamFrom(Desktop::x11, settings);
    if (desktop != "x11") gnome = streamFrom(Desktop::gnome, settings);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the bench could not run: %s\n", error.what());
    return 1;
  }
  if (desktop == "both" && x11 && gnome) printDesktopsSideBySide(*x11, *gnome);
  return (desktop != "gnome" && !x11) || (desktop != "x11" && !gnome) ? 1 : 0;
}
