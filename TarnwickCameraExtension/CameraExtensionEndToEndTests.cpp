// Runs the extension program with a private runtime folder and talks to it
// over its real socket, as the host application and a camera-reading
// application would.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Platform/Camera/CameraStreamReader.h"
#include "Platform/Camera/Linux/SocketCameraSystem.h"
#include "tests/Support/SanitizerLogs.h"

extern char** environ;

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Must equal cameraDeviceID. As a separate literal it makes these tests fail when the camera's
// identifier changes.
constexpr std::string_view deviceUID = "6F1C5E0A-3B7D-4C2E-9A61-5D8E2B4F7C10";

// The extension, started with XDG_RUNTIME_DIR set to a folder of its own.
class ExtensionProcess {
 public:
  // If the folder can't be made or the program can't be started, pid_ is 0 and the destructor
  // neither signals nor waits.
  explicit ExtensionProcess(const std::string& hostExecutable) {
    char pattern[] = "/tmp/camera-e2e-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    runtimeDir_ = pattern;
    std::vector<std::string> environment = tarnwick::testing::sanitizerEnvironment("TarnwickCameraExtension");
    environment.push_back("XDG_RUNTIME_DIR=" + runtimeDir_.string());
    // True when the list already has an entry of the same name, so the settings made above win
    // over inherited ones. The '=' is part of the comparison, which keeps "A=1" from matching
    // "AB=2".
    const auto replaced = [&](std::string_view entry) {
      for (const auto& own : environment)
        if (entry.substr(0, entry.find('=') + 1) == std::string_view(own).substr(0, own.find('=') + 1)) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) environment.emplace_back(*e);
    // These pointers lead into the strings of environment, so they are collected only after its
    // last insertion; a later one could move the strings.
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TARNWICK_CAMERA_EXTENSION_PATH;
    std::string option = "--host-executable=" + hostExecutable;
    char* argv[] = {program.data(), option.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = 0;
  }
  ~ExtensionProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting comes first: the sanitizer report is complete only once the process has ended, and
      // the folder must not be removed while it is in use.
      int status = 0;
      ::waitpid(pid_, &status, 0);
      EXPECT_EQ(tarnwick::testing::sanitizerReport("TarnwickCameraExtension", pid_), "");
    }
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(runtimeDir_, error);
  }
  std::filesystem::path folder() const { return runtimeDir_ / "tarnwick-camera"; }
  // Waits (up to 10 s) until the extension publishes its camera.
  bool waitUntilServing(SocketCameraSystem& system) const {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(20ms))
      if (!system.devices().empty()) return true;
    return false;
  }

 private:
  std::filesystem::path runtimeDir_;
  pid_t pid_ = 0;
};

// The host's frames are solid blue; the placeholder is dark green-gray.
bool isHostFrame(const SampleBuffer& sample) {
  // The first pixel stands for the whole frame. Bytes run blue, green, red, so 255, 0, 0 is blue.
  const std::uint8_t* p = sample.image.image().plane(0).data;
  return p[0] == 255 && p[1] == 0 && p[2] == 0;
}

SampleBuffer hostFrame() {
  auto image = SharedImage::make(PixelFormat::bgra, 1280, 720, [](const ImageBuffer& canvas) {
    const ImagePlane plane = canvas.plane(0);
    for (std::size_t y = 0; y < plane.height; ++y)
      for (std::size_t x = 0; x < plane.width; ++x) {
        // Rows are stepped by bytesPerRow because they may be longer than width * 4 bytes.
        std::uint8_t* p = plane.data + y * plane.bytesPerRow + x * 4;
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
      }
    return true;
  });
  return SampleBuffer{*image, {1, 30}, hostTime(steadyClock())};
}

// Resolves the link to the real path. Given to the extension as the host's executable, it makes
// this test process the accepted host.
std::string thisExecutable() { return std::filesystem::canonical("/proc/self/exe").string(); }

// Stream 0 is the source and stream 1 the sink, the order in which the device adds them. Locals
// are destroyed in reverse, so reader and sink close before the extension is stopped.
TEST(CameraExtensionEndToEnd, HostFramesReachReadersAtThirtyAFrameSecondThenThePlaceholderReturns) {
  ExtensionProcess extension(thisExecutable());
  SocketCameraSystem application(extension.folder());
  SocketCameraSystem host(extension.folder());
  ASSERT_TRUE(extension.waitUntilServing(application));

  auto reader = CameraStreamReader::open(application, deviceUID, 0);
  ASSERT_TRUE(reader);
  auto first = reader->queue().waitDequeue(5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->image.image().width(), 1280u);
  EXPECT_FALSE(isHostFrame(*first));  // the placeholder, with no host yet

  CameraError error;
  auto sink = CameraStreamReader::open(host, deviceUID, 1, &error);
  ASSERT_TRUE(sink) << error.description();
  EXPECT_EQ(sink->queue().capacity(), 2u);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    const SampleBuffer frame = hostFrame();
    auto next = Clock::now();
    while (feeding) {
      // A full queue skips this beat; the same frame is offered again at the next one.
      if (sink->queue().count() < sink->queue().capacity()) sink->queue().enqueue(frame);
      // Stepping next by a fixed amount keeps the rate near 30 a second however long an enqueue
      // takes.
      std::this_thread::sleep_until(next += 33ms);
    }
  });

  // Wait for the first host frame, then count host frames for one second.
  auto deadline = Clock::now() + 5s;
  bool sawHost = false;
  while (!sawHost && Clock::now() < deadline)
    if (auto s = reader->queue().waitDequeue(100ms)) sawHost = isHostFrame(*s);
  ASSERT_TRUE(sawHost);
  int hostFrames = 0;
  for (auto end = Clock::now() + 1s; Clock::now() < end;)
    if (auto s = reader->queue().waitDequeue(50ms)) hostFrames += isHostFrame(*s);
  // The extension repeats a fresh host frame on its own timer, so this measures its pacing rather
  // than the feeder's: nominally 30, with 10 either way for scheduling.
  EXPECT_GE(hostFrames, 20);
  EXPECT_LE(hostFrames, 40);

  // The sink stays open while the feeding ends, so it is the silence and not a disconnect that
  // brings the placeholder back.
  feeding = false;
  feeder.join();
  // After a second of silence the placeholder comes back.
  bool sawPlaceholder = false;
  // The last host frame is still sent until it goes stale, so the loop reads past the remaining
  // blue frames.
  for (deadline = Clock::now() + 5s; !sawPlaceholder && Clock::now() < deadline;)
    if (auto s = reader->queue().waitDequeue(100ms)) sawPlaceholder = !isHostFrame(*s);
  EXPECT_TRUE(sawPlaceholder);
}

TEST(CameraExtensionEndToEnd, AProgramThatIsNotTheHostIsRefusedTheSinkButMayRead) {
  // A path other than this program's own, so the test process does not count as the host.
  ExtensionProcess extension("/usr/bin/tarnwick-host-that-is-not-this-program");
  SocketCameraSystem program(extension.folder());
  ASSERT_TRUE(extension.waitUntilServing(program));
  CameraError error;
  EXPECT_FALSE(CameraStreamReader::open(program, deviceUID, 1, &error));
  EXPECT_EQ(error.code, CameraError::Code::notAuthorized);
  auto reader = CameraStreamReader::open(program, deviceUID, 0);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->queue().waitDequeue(5s));
}

}  // namespace
}  // namespace tarnwick
