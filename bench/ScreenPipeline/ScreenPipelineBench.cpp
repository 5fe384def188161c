// The screen path end to end, ours against FFmpeg in one run, on scrolling
// text on a 2420 x 1668 display at 120 Hz of a private X server (Xorg with
// the dummy driver):
//   ours:   MIT-SHM capture with DAMAGE -> libyuv NV12 -> screen streamer
//           with x264 (4 slice threads) -> message channel, loopback TLS
//   FFmpeg: x11grab -> swscale yuv420p -> libx264 ultrafast zerolatency
//           (4 threads, the same bit rate, an explicit output rate) -> TCP
// Both feed a client on loopback that decodes every frame. Each side runs
// in its own process, so its CPU and peak memory are its own; the X
// server's CPU is shown apart. A second pass times the stages one at a
// time against FFmpeg's own for the same screen.
//
//   ScreenPipelineBench [seconds]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Testing/LoopbackTls.h"
#include "Platform/Video/Linux/NalUnits.h"
#include "RemoteCore/MessageChannel.h"
#include "bench/ScreenPipeline/ScreenPipeline.h"
#include "tests/Support/PrivateXServer.h"

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

using Clock = std::chrono::steady_clock;

// Splits a line of "key=value" words into numbers. Words without '=' are dropped, a repeated key
// keeps its last value, and a value that is not a number becomes 0. So "frames=1200 seconds=10"
// gives frames 1200 and seconds 10.
std::map<std::string, double> fields(const std::string& line) {
  std::map<std::string, double> out;
  std::istringstream words(line);
  for (std::string word; words >> word;)
    if (auto eq = word.find('='); eq != std::string::npos) out[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
  return out;
}

// Finds a process by a text that occurs in its command line. It returns 0 when none matches and
// the last match when several do, so the text has to be unique to the process.
pid_t processWithArgument(const std::string& argument) {
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    // atoi gives 0 for entries such as "self" or "meminfo", which leaves just the process
    // directories.
    if (pid <= 0) continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
    // The arguments in cmdline are separated by NUL bytes. Reading through iterators keeps them
    // all in the string, so the search reaches past the first argument.
    std::string cmdline((std::istreambuf_iterator<char>(file)), {});
    if (cmdline.find(argument) != std::string::npos) found = pid;
  }
  closedir(proc);
  return found;
}

// Frames and bytes the client has decoded so far.
struct ClientCount {
  // Atomic, because one thread decodes and adds while the main thread samples the totals at the
  // start and end of its window.
  std::atomic<std::int64_t> frames{0};
  std::atomic<std::int64_t> bytes{0};
};

// Decodes each video message on the client's queue. The loop has no exit of its own: it runs until
// the receive fails or the task is cancelled, and `count` must stay alive until then.
asio::awaitable<void> receiveVideo(std::shared_ptr<MessageChannel> channel, ClientCount* count) {
  ClientDecoder decoder;
  std::vector<std::uint8_t> annexB;
  for (;;) {
    HostMessage message = co_await channel->receive();
    const auto* video = message.as<HostMessage::Video>();
    if (!video) continue;
    annexB.clear();
    // Puts a four-byte start code before each unit, because the packets carry length prefixes and
    // the decoder is fed an Annex B stream. Parameter sets go in first, so the decoder knows them
    // before the slices that refer to them.
    auto append = [&](std::span<const std::uint8_t> unit) {
      annexB.insert(annexB.end(), {0, 0, 0, 1});
      annexB.insert(annexB.end(), unit.begin(), unit.end());
    };
    for (const ByteBuffer& set : video->packet.parameterSets) append(set.span());
    if (auto units = nal::splitLengthPrefixed(video->packet.data.span()))
      for (auto unit : *units) append(unit);
    // An access unit delimiter ends the frame for the parser at once.
    append(std::vector<std::uint8_t>{0x09, 0xF0});
    // Counts the packet's data alone, without the parameter sets and the delimiter added above.
    count->bytes += std::int64_t(video->packet.data.size());
    count->frames += decoder.decode(annexB.data(), annexB.size());
  }
}

// The results of one side. The CPU figures are milliseconds per frame, and the -1 in p50 and p99
// means that no latency was measured.
struct Side {
  double fps = 0, cpuMs = 0, xCpuMs = 0, p50 = -1, p99 = -1, peak = 0, bytesPerFrame = 0, clientFps = 0;
};

// Starts this program again as the host, connects a decoding client to it and combines the host's
// own report with what the client and the X server show. If the host does not report a port, the
// Side comes back with its defaults.
Side runOurs(const Region& region, double seconds, pid_t xorg) {
  Side side;
  testing::ChildProcess host({"/proc/self/exe", "--host", region.display, std::to_string(region.x),
                              std::to_string(region.y), std::to_string(seconds)},
                             true);
  // The host's first line is "port N"; the + 5 below skips "port " to reach the number.
  const std::string portLine = host.readLine(std::chrono::seconds(30));
  if (portLine.rfind("port ", 0) != 0) return side;
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  SocketTransport transport(interfaces);
  ThreadQueue client("bench-client");
  const PreSharedKey key{"bench", testing::keyOf(9)};
  auto channel = MessageChannel::make(
      transport.makeConnection(NetworkEndpoint::host("127.0.0.1", std::uint16_t(std::atoi(portLine.c_str() + 5))),
                               testing::tlsParameters({key})),
      settings, interfaces);
  auto starting = spawn(client, channel->start());
  while (!starting.isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  starting.result();
  ClientCount count;
  auto receiving = spawn(client, receiveVideo(channel, &count));
  // The host warms up for 1.5 s, then measures `seconds`.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The baselines are taken after the warm-up, so the connection setup and the first pictures stay
  // out of the differences.
  const double x0 = cpuSeconds(xorg);
  const std::int64_t f0 = count.frames;
  const auto t0 = Clock::now();
  // Blocks until the host prints its result, which also ends the client's window. The window can
  // therefore be longer than `seconds`, and the client's rate is divided by the measured time
  // instead. For 10 s the wait gives up after 70 s.
  const std::string result = host.readLine(std::chrono::seconds(int(seconds) + 60));
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const double x1 = cpuSeconds(xorg);
  side.clientFps = double(count.frames - f0) / elapsed;
  channel->close();
  receiving.cancel();
  auto r = fields(result);
  // At least 1, so that a report without frames does not divide the per-frame figures by zero.
  const double frames = std::max(1.0, r["frames"]);
  side.fps = frames / r["seconds"];
  // The host reports CPU in seconds: 2.4 s over 1200 frames is 2 ms a frame.
  side.cpuMs = r["cpu"] * 1000 / frames;
  side.xCpuMs = (x1 - x0) * 1000 / frames;
  side.p50 = r["p50"];
  side.p99 = r["p99"];
  side.peak = r["peak"];
  side.bytesPerFrame = r["bytes"] / frames;
  std::printf(
      "ours in the pipeline: capture %.2f ms, conversion %.2f ms, encode %.2f ms, capture delivery %.2f ms "
      "(display time to encoder), %g packets over the 3 MiB limit, %.1f pictures captured a second\n",
      r["capture"], r["convert"], r["encode"], r["delivery"], r["drops"],
      r["captured"] / std::max(0.001, r["seconds"]));
  return side;
}

// Lets FFmpeg stream to a local socket, decodes what arrives and measures the process from
// outside. `encodeMs` is filled from FFmpeg's log and is 0 if the log has no encoding times.
Side runFfmpeg(const Region& region, double seconds, pid_t xorg, double& encodeMs) {
  Side side;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the kernel picks a free one and getsockname reads it back for the
  // command line. Listening starts before FFmpeg does, so its connection finds the socket open.
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string log = "/tmp/ScreenPipelineBench-ffmpeg-" + std::to_string(getpid()) + ".log";
  // "exec" replaces the shell with FFmpeg, so the child's pid is FFmpeg's own. Without it the CPU
  // and memory figures could be those of the waiting shell.
  const std::string command =
      "exec " + ffmpegGrabCommand(region, frameRate, "-benchmark_all",
                                  "-f h264 tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " 2>" + log);
  std::printf("ffmpeg: %s\n", command.c_str() + 5);
  testing::ChildProcess ffmpeg({"/bin/sh", "-c", command});
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ClientCount count;
  std::atomic<bool> done{false};
  // Drains the socket without pause; if it fell behind, TCP would hold FFmpeg back and lower its
  // rate. A read may end in the middle of a frame, so one call can yield no frame or several.
  std::thread reader([&] {
    ClientDecoder decoder;
    std::vector<std::uint8_t> buffer(1 << 20);
    while (!done) {
      const ssize_t n = read(connection, buffer.data(), buffer.size());
      if (n <= 0) break;
      count.bytes += n;
      count.frames += decoder.decode(buffer.data(), std::size_t(n));
    }
  });
  while (count.frames == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double c0 = cpuSeconds(ffmpeg.pid()), x0 = cpuSeconds(xorg);
  const std::int64_t f0 = count.frames, b0 = count.bytes;
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(seconds * std::chrono::seconds(1));
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const double c1 = cpuSeconds(ffmpeg.pid()), x1 = cpuSeconds(xorg);
  // FFmpeg's frames are counted at the client, which is why both rates below are the same number.
  const double frames = std::max<double>(1, double(count.frames - f0));
  // Read while FFmpeg is still running, since the figure belongs to a live process.
  side.peak = peakMegabytes(ffmpeg.pid());
  side.bytesPerFrame = double(count.bytes - b0) / frames;
  ffmpeg.stop();
  done = true;
  // Wakes the reader if it is blocked in read. The join comes before the close, so the thread
  // never reads from a descriptor that has been closed.
  shutdown(connection, SHUT_RDWR);
  reader.join();
  close(connection);
  close(listener);
  side.fps = side.clientFps = frames / elapsed;
  side.cpuMs = (c1 - c0) * 1000 / frames;
  side.xCpuMs = (x1 - x0) * 1000 / frames;
  // -benchmark_all: "bench: <user> user <sys> sys <real> real encode_video ..." in microseconds.
  std::ifstream lines(log);
  // Microseconds over the whole run, so it is divided by the frames of the whole run and not by
  // those of the window: 3,000,000 over 1200 frames is 2.5 ms.
  double sum = 0;
  int n = 0;
  std::string lastDup;
  double encodedFrames = 0;
  // FFmpeg ends its status updates with a carriage return, so one piece can hold many bench lines
  // separated by newlines. The inner loop therefore looks for every match, while the running
  // totals keep their last value.
  for (std::string line; std::getline(lines, line, '\r');) {
    if (auto at = line.rfind(" dup="); at != std::string::npos) lastDup = line.substr(at + 1, 20);
    if (auto at = line.rfind("frame="); at != std::string::npos) encodedFrames = std::atof(line.c_str() + at + 6);
    for (auto at = line.find("real encode_video"); at != std::string::npos;
         at = line.find("real encode_video", at + 1)) {
      // The real time stands between the nearest "sys" before the match and the word "real": "100
      // sys 450 real encode_video" adds 450.
      const auto start = line.rfind("sys", at);
      if (start == std::string::npos) continue;
      sum += std::atof(line.c_str() + start + 3);
      ++n;
    }
  }
  // Per frame written (some calls encode nothing).
  encodeMs = n && encodedFrames > 0 ? sum / encodedFrames / 1000 : 0;
  // Frames that FFmpeg repeats to fill its output rate cost next to
  // nothing to encode; passthrough keeps them out, and this shows it did.
  std::printf("ffmpeg repeated frames: %s\n", lastDup.empty() ? "none" : lastDup.c_str());
  std::remove(log.c_str());
  return side;
}

}  // namespace

// One program in three roles. The --host and --stages children return before the X server is
// created, and draw on the display named in their arguments.
int main(int argc, char** argv) {
  if (argc >= 6 && std::strcmp(argv[1], "--host") == 0)
    return runHost({argv[2], std::atoi(argv[3]), std::atoi(argv[4])}, std::atof(argv[5]));
  if (argc >= 6 && std::strcmp(argv[1], "--stages") == 0)
    return runStages({argv[2], std::atoi(argv[3]), std::atoi(argv[4])}, std::atoi(argv[5]),
                     argc >= 7 && std::strcmp(argv[6], "ours") == 0);
  const double seconds = argc >= 2 ? std::atof(argv[1]) : 10;

  // Declared before the text, so it is destroyed after it and the text's connection closes while
  // the server still exists.
  testing::PrivateXServer server;
  Region region{server.display()};
  {
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    // The root's width before the new output is added becomes that output's x position. It is read
    // before the disconnect, which frees the setup data.
    region.x = xcb_setup_roots_iterator(xcb_get_setup(c)).data->width_in_pixels;
    xcb_disconnect(c);
  }
  // A 2420 x 1668 output at 120 Hz right of DUMMY0 (pixel clock 526 MHz).
  const std::string display = " -display " + server.display();
  // The refresh rate is the pixel clock over the total size: 526.03 MHz / (2600 x 1686) is 120 Hz.
  // The && chain stops at the first xrandr call that fails.
  const std::string setup = "xrandr" + display +
                            " --newmode bench2420 526.03 2420 2460 2500 2600 1668 1671 1681 1686 +hsync -vsync && "
                            "xrandr" +
                            display + " --addmode DUMMY1 bench2420 && xrandr" + display +
                            " --output DUMMY1 --mode bench2420 --pos " + std::to_string(region.x) + "x0";
  if (std::system(setup.c_str()) != 0) {
    std::fprintf(stderr, "could not set up the 2420x1668 output\n");
    return 1;
  }
  const pid_t xorg = processWithArgument(server.logFile());
  ScrollingText text(region);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::printf(
      "Screen pipeline: %dx%d at %d Hz, scrolling text (%d rows a frame), x264 %d threads, %.0f Mbit/s, "
      "%.0f s each\n",
      region.width, region.height, frameRate, rowsPerFrame, encoderThreads, bitRate / 1e6, seconds);
  // The sides run one after the other, so they do not compete for the processor, and both see the
  // same scrolling text.
  const Side ours = runOurs(region, seconds, xorg);
  double ffmpegEncodeMs = 0;
  const Side theirs = runFfmpeg(region, seconds, xorg, ffmpegEncodeMs);

  std::printf("\n%-34s %10s %10s %8s\n", "", "ours", "ffmpeg", "ratio");
  printSideBySide("frames a second (host)", ours.fps, theirs.fps, "");
  printSideBySide("frames a second (client decoded)", ours.clientFps, theirs.clientFps, "");
  printSideBySide("CPU per frame", ours.cpuMs, theirs.cpuMs, "ms (the side's own process)");
  printSideBySide("X server CPU per frame", ours.xCpuMs, theirs.xCpuMs, "ms (includes drawing the text)");
  // FFmpeg's latency is not measured here, so 0 is passed for it.
  printSideBySide("capture-to-packet p50", ours.p50, 0, "ms (the packets' host latency)");
  printSideBySide("capture-to-packet p99", ours.p99, 0, "ms");
  printSideBySide("peak memory", ours.peak, theirs.peak, "MB");
  printSideBySide("bytes per frame", ours.bytesPerFrame, theirs.bytesPerFrame, "");

  testing::ChildProcess stages(
      {"/proc/self/exe", "--stages", region.display, std::to_string(region.x), std::to_string(region.y), "240"}, true);
  // The child prints our line first and FFmpeg's second; the two reads depend on that order.
  const auto mine = fields(stages.readLine(std::chrono::seconds(120)));
  const auto ffm = fields(stages.readLine(std::chrono::seconds(120)));
  // Looks a key up without inserting it, as the maps are const; a missing figure shows as 0.
  auto get = [](const std::map<std::string, double>& m, const char* k) {
    auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second;
  };
  std::printf(
      "\nstages one at a time, 240 frames (ours: MIT-SHM read, libyuv NV12, our x264 session; ffmpeg: "
      "x11grab, swscale bicubic yuv420p, libx264)\n");
  printSideBySide("capture", get(mine, "capture"), get(ffm, "capture"), "ms");
  printSideBySide("conversion", get(mine, "convert"), get(ffm, "convert"), "ms");
  printSideBySide("encoding", get(mine, "encode"), get(ffm, "encode"), "ms");
  printSideBySide("bytes per frame", get(mine, "bytes"), get(ffm, "bytes"), "");
  std::printf("%-32s %10s %10.2f %8s  %s\n", "encoding in the ffmpeg run", "", ffmpegEncodeMs, "",
              "ms (-benchmark_all encode_video, real)");
  text.stop();
  return 0;
}
