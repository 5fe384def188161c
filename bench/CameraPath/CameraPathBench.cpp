// CPU of the camera path per frame for each format the PipeWire camera
// offers (BGRx, NV12, I420, YUY2):
// - the conversion alone: one 1280 x 720 BGRA frame converted into the
//   format, this thread's CPU time per frame;
// - the real path: TarnwickCameraExtension on a private PipeWire server with
//   WirePlumber, read by one PipeWire consumer asking for the format, while
//   this program feeds the camera's sink 30 times a second (host frames) or
//   not at all (placeholder). The extension's CPU time (user + system) over
//   the window, divided by the frames the consumer received.
//
// Usage: CameraPathBench [--seconds 5] [--warm-up 2] [--conversions 300]

#include <time.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "Platform/Camera/Linux/CameraOutputFormat.h"
#include "TarnwickCameraExtension/CameraIdentity.h"
#include "TarnwickCameraExtension/Testing/RunningCameraExtension.h"
#include "bench/RealHost/BenchOptions.h"
#include "bench/RealHost/ProcessSample.h"
#include "tests/Support/PipeWireCapture.h"
#include "tests/Support/PrivatePipeWire.h"

namespace tarnwick::bench {
namespace {

using namespace std::chrono_literals;
using Format = testing::PipeWireCapture::Format;

struct Row {
  const char* name;
  CameraOutputFormat output;
  Format consumer;
};
constexpr Row rows[] = {{"BGRx", CameraOutputFormat::bgrx, Format::bgrx},
                        {"NV12", CameraOutputFormat::nv12, Format::nv12},
                        {"I420", CameraOutputFormat::i420, Format::i420},
                        {"YUY2", CameraOutputFormat::yuy2, Format::yuy2}};

const testing::QuadrantColours pattern{{{200, 40, 40}, {40, 180, 60}, {50, 60, 210}, {128, 128, 128}}};

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double conversionMicroseconds(const SharedImage& frame, CameraOutputFormat format, int count) {
  const CameraOutputLayout layout = cameraOutputLayout(format, cameraWidth, cameraHeight);
  std::vector<std::uint8_t> out(layout.size);
  convertCameraFrame(frame.image(), format, cameraWidth, cameraHeight, out.data());  // warm the caches
  const double start = threadCpuSeconds();
  for (int i = 0; i < count; ++i) convertCameraFrame(frame.image(), format, cameraWidth, cameraHeight, out.data());
  return (threadCpuSeconds() - start) / count * 1e6;
}

struct PathFigures {
  double framesPerSecond = 0;
  double microsecondsPerFrame = 0;
};

PathFigures measurePath(const testing::PrivatePipeWire& server, const Row& row, bool hostFeeds, double warmUp,
                        double seconds) {
  testing::RunningCameraExtension extension(TARNWICK_CAMERA_EXTENSION_PATH);
  if (!testing::waitUntil([] { return !testing::cameraNode("Tarnwick Camera").is_null(); }, 10s)) return {};
  std::optional<testing::HostCameraFeed> host;
  if (hostFeeds) host.emplace(server.runtimeFolder(), testing::quadrantCameraImage(pattern));
  testing::PipeWireCapture consumer("Tarnwick Camera", testing::PipeWireCapture::Reading::returnsBuffers, row.consumer);
  if (!consumer.next(10s)) return {};
  std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
  consumer.takeCount();
  const double before = ProcessSample::of(extension.pid()).cpuSeconds;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double after = ProcessSample::of(extension.pid()).cpuSeconds;
  const std::size_t frames = consumer.takeCount();
  if (frames == 0) return {};
  return {double(frames) / seconds, (after - before) / double(frames) * 1e6};
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  using namespace tarnwick;
  using namespace tarnwick::bench;
  const BenchOptions options(argc, argv);
  const double seconds = options.number("seconds", 5);
  const double warmUp = options.number("warm-up", 2);
  const int conversions = int(options.number("conversions", 300));

  const SharedImage frame = testing::quadrantCameraImage(pattern);
  std::printf("Conversion of one %u x %u BGRA frame (CPU, this thread):\n", cameraWidth, cameraHeight);
  for (const Row& row : rows)
    std::printf("  %-4s %8.1f us\n", row.name, conversionMicroseconds(frame, row.output, conversions));

  testing::PrivatePipeWire server;
  std::printf("\nTarnwickCameraExtension read by one PipeWire consumer (%.0f s each, after %.0f s):\n", seconds,
              warmUp);
  std::printf("  %-4s %22s %22s\n", "", "host frames", "placeholder");
  for (const Row& row : rows) {
    const PathFigures host = measurePath(server, row, true, warmUp, seconds);
    const PathFigures placeholder = measurePath(server, row, false, warmUp, seconds);
    std::printf("  %-4s %7.1f us/frame %4.1f fps %7.1f us/frame %4.1f fps\n", row.name, host.microsecondsPerFrame,
                host.framesPerSecond, placeholder.microsecondsPerFrame, placeholder.framesPerSecond);
  }
  return 0;
}
