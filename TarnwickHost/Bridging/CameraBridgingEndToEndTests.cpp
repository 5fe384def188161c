// The camera bridge with the real extension program: activation starts it as
// a supervised program and follows its readiness, the device's camera video
// decoded by the feed reaches an application reading the camera's source
// stream, letterboxed, the placeholder returns after the device stops, and
// deactivation stops the program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "Base/ManualQueue.h"
#include "Base/ThreadQueue.h"
#include "HostClient/Testing/TestVideoEncoder.h"
#include "Platform/Camera/CameraStreamReader.h"
#include "Platform/Camera/Linux/SocketCameraSystem.h"
#include "Platform/Extensions/Linux/SupervisedExtensionRequests.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "TarnwickHost/Bridging/CameraExtension.h"
#include "TarnwickHost/Bridging/CameraFeed.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::TestPicture;
using testing::TestVideoEncoder;

// A picture of solid colour: the extension's placeholder is dark gray-green,
// this one bright blue, so a reader can tell them apart.
TestPicture blue(int width, int height) {
  TestPicture p{width, height, {}, {}, {}};
  p.y.assign(std::size_t(width) * height, 41);
  p.u.assign(std::size_t(width / 2) * (height / 2), 240);
  p.v.assign(std::size_t(width / 2) * (height / 2), 110);
  return p;
}

bool isBlue(const std::uint8_t* bgra) { return bgra[0] > 200 && bgra[1] < 60 && bgra[2] < 60; }

class CameraBridgingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    const std::string host = std::filesystem::canonical("/proc/self/exe").string();
    requests_ = std::make_unique<SupervisedExtensionRequests>(
        main_,
        std::vector<SupervisedExtensionRequests::Extension>{
            {"org.tarnwick.host.camera",
             "tarnwick-camera-test",
             {TARNWICK_CAMERA_EXTENSION_PATH, "--host-executable=" + host},
             [this] { return !cameras_.devices().empty(); }}},
        SupervisedExtensionRequests::Supervisor::childOnly);
    extension_ = std::make_unique<CameraExtension>(main_, *requests_, "org.tarnwick.host", [](std::string_view) {});
  }

  // Runs `step` on the main queue and waits until the extension's state is `kind`.
  bool reach(CameraExtension::State::Kind kind, const std::function<void()>& step) {
    main_.post(step);
    return testing::waitUntil(
        [&] {
          bool done = false;
          std::mutex m;
          std::condition_variable cv;
          bool ran = false;
          main_.post([&] {
            std::lock_guard g(m);
            done = extension_->state().kind == kind;
            ran = true;
            cv.notify_one();
          });
          std::unique_lock l(m);
          cv.wait(l, [&] { return ran; });
          return done;
        },
        20s);
  }

  testing::TemporaryFolder runtime_{"camera-bridging"};
  ThreadQueue main_{"main"};
  SocketCameraSystem cameras_;
  std::unique_ptr<SupervisedExtensionRequests> requests_;
  std::unique_ptr<CameraExtension> extension_;
};

TEST_F(CameraBridgingEndToEnd, TheDevicesCameraReachesApplicationsLetterboxedThenThePlaceholderReturns) {
  using Kind = CameraExtension::State::Kind;
  ASSERT_TRUE(reach(Kind::active, [&] { extension_->activate(); }));

  SocketCameraSystem application;
  auto reader = CameraStreamReader::open(application, VirtualCamera::cameraDeviceID, 0);
  ASSERT_TRUE(reader);

  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  auto channel =
      MessageChannel::make(std::make_shared<FakeConnection>(), settings, interfaces, std::make_shared<ManualQueue>());
  LibavVideoDecompression decompression;
  SocketCameraSystem hostCameras;
  CameraFeed feed(hostCameras, decompression, steadyClock(), [](std::string_view) {});
  feed.accept(channel);

  // A portrait 360×640 camera: letterboxed to 405×720 in the middle.
  TestVideoEncoder encoder(VideoCodec::h264, 360, 640);
  std::atomic<bool> sending{true};
  std::thread device([&] {
    for (int i = 0; sending; ++i) {
      const VideoPacket packet = encoder.encode(blue(360, 640), i == 0);
      {
        MutexLock hold(feed.lock());
        feed.handle(packet, channel);
      }
      std::this_thread::sleep_for(33ms);
    }
  });

  bool sawDevice = false;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !sawDevice && std::chrono::steady_clock::now() < deadline;) {
    auto sample = reader->queue().waitDequeue(100ms);
    if (!sample) continue;
    const ImagePlane plane = sample->image.image().plane(0);
    const std::uint8_t* middle = plane.data + 360 * plane.bytesPerRow;
    if (isBlue(middle + 640 * 4)) {
      sawDevice = true;
      EXPECT_FALSE(isBlue(middle + 400 * 4));  // the bar left of the picture
      EXPECT_EQ(middle[400 * 4 + 0] + middle[400 * 4 + 1] + middle[400 * 4 + 2], 0);
      EXPECT_TRUE(isBlue(middle + 450 * 4));
      EXPECT_FALSE(isBlue(middle + 850 * 4));
    }
  }
  sending = false;
  device.join();
  ASSERT_TRUE(sawDevice);

  bool sawPlaceholder = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !sawPlaceholder && std::chrono::steady_clock::now() < deadline;)
    if (auto s = reader->queue().waitDequeue(100ms))
      sawPlaceholder = !isBlue(s->image.image().plane(0).data + 360 * s->image.image().plane(0).bytesPerRow + 640 * 4);
  EXPECT_TRUE(sawPlaceholder);
  {
    MutexLock hold(feed.lock());
    feed.reset();
  }
  reader.reset();

  ASSERT_TRUE(reach(Kind::off, [&] { extension_->deactivate(); }));
  EXPECT_TRUE(testing::waitUntil([&] { return application.devices().empty(); }, 5s));
  // Removing it again: it is not there, which counts as removed.
  ASSERT_TRUE(reach(Kind::off, [&] { extension_->deactivate(); }));
}

}  // namespace
}  // namespace tarnwick
