/*
 * Runs the extension as a child process, finds its node in PipeWire's dump, and plays the host
 * that fills its sink. The child is told that the calling program is the host, which is why the
 * feed may open the sink. The feed's thread starts once the sink is open and ends when the
 * destructor clears a flag.
 */
#include "TarnwickCameraExtension/Testing/RunningCameraExtension.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "TarnwickCameraExtension/CameraIdentity.h"
#include "tests/Support/PrivatePipeWire.h"
#include "tests/Support/SanitizerLogs.h"

namespace tarnwick::testing {

namespace {
constexpr const char* logName = "TarnwickCameraExtension";
}

nlohmann::json cameraNode(const std::string& name) {
  // With exceptions off, an unreadable dump gives a discarded value, not an array, so the caller
  // gets null and can poll again.
  const auto objects = nlohmann::json::parse(dumpPipeWire(), nullptr, false);
  if (objects.is_array())
    for (const auto& object : objects)
      if (object.value("type", std::string()) == "PipeWire:Interface:Node" &&
          object.value("/info/props/node.name"_json_pointer, std::string()) == name)
        return object;
  return nullptr;
}

RunningCameraExtension::RunningCameraExtension(const std::string& path) {
  std::vector<std::string> argv{"env"};
  for (auto& entry : sanitizerEnvironment(logName)) argv.push_back(std::move(entry));
  argv.push_back(path);
  // Canonical because the sink compares paths as plain strings.
  argv.push_back("--host-executable=" + std::filesystem::canonical("/proc/self/exe").string());
  process_ = ChildProcess(std::move(argv));  // env runs the program in its own process
}

RunningCameraExtension::~RunningCameraExtension() { process_.stop(); }

std::string RunningCameraExtension::stop() {
  // Read before the stop, since the report is looked up by process ID.
  const pid_t pid = process_.pid();
  process_.stop();
  return sanitizerReport(logName, pid);
}

SharedImage quadrantCameraImage(const QuadrantColours& colours) {
  return *SharedImage::make(PixelFormat::bgra, cameraWidth, cameraHeight, [&](const ImageBuffer& canvas) {
    const ImagePlane plane = canvas.plane(0);
    drawQuadrants(plane.data, plane.width, plane.height, plane.bytesPerRow, colours);
    return true;
  });
}

HostCameraFeed::HostCameraFeed(const std::string& runtimeFolder, SharedImage image)
    : system_(runtimeFolder + "/tarnwick-camera") {
  using namespace std::chrono_literals;
  // A timeout isn't checked here: opening the sink then fails and throws below.
  waitUntil([&] { return !system_.devices().empty(); }, 10s);
  CameraError error;
  sink_ = CameraStreamReader::open(system_, cameraDeviceID, 1, &error);
  if (!sink_) throw std::runtime_error(error.description());
  thread_ = std::thread([this, frame = SampleBuffer{std::move(image), cameraFrameDuration, hostTime(steadyClock())}] {
    // Absolute wake-up times keep delays from adding up; a full queue skips its turn.
    for (auto next = std::chrono::steady_clock::now(); feeding_; std::this_thread::sleep_until(next += 33ms))
      if (sink_->queue().count() < sink_->queue().capacity()) sink_->queue().enqueue(frame);
  });
}

HostCameraFeed::~HostCameraFeed() {
  feeding_ = false;
  thread_.join();
}

}  // namespace tarnwick::testing
