// Runs the extension program against a private PipeWire server with
// WirePlumber and reads its camera as a desktop application does, through a
// PipeWire capture stream, while the host writes into the camera's sink over
// the camera runtime's socket.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "Platform/Camera/CameraStreamReader.h"
#include "Platform/Camera/Linux/SocketCameraSystem.h"
#include "TarnwickCameraExtension/CameraIdentity.h"
#include "TarnwickCameraExtension/Placeholder.h"
#include "TarnwickCameraExtension/Testing/RunningCameraExtension.h"
#include "tests/Support/PipeWireCapture.h"
#include "tests/Support/PrivatePipeWire.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::PipeWireCapture;
using testing::PrivatePipeWire;
using Clock = std::chrono::steady_clock;

// The names in the information file built beside the program.
constexpr const char* cameraName = "Tarnwick Camera";
constexpr const char* appName = "Tarnwick";

// Tells the placeholder from the host's picture by one number over plane 0, the only plane these
// BGRA images need.
std::uint64_t checksum(const SharedImage& image) {
  const ImagePlane plane = image.image().plane(0);
  return testing::pixelChecksum(plane.data, plane.width, plane.height, plane.bytesPerRow);
}

nlohmann::json cameraNode() { return testing::cameraNode(cameraName); }

// A started program is not yet a listed node, so this polls a fresh PipeWire dump until the node
// appears, and returns false after 10 s.
bool waitForNode() {
  return testing::waitUntil([] { return !cameraNode().is_null(); }, 10s);
}

// Waits for a frame whose pixels have `sum`.
bool waitForFrame(PipeWireCapture& capture, std::uint64_t sum, std::chrono::milliseconds timeout) {
  // Frames with another sum are read and dropped, so leftovers from before a change of picture do
  // no harm. The deadline is tested before each wait of up to 100 ms, so the call may overrun the
  // timeout by about that much.
  for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;)
    if (auto frame = capture.next(100ms); frame && frame->checksum == sum) return true;
  return false;
}

// The host's frames are solid blue.
SharedImage hostImage() { return testing::quadrantCameraImage({{{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}}}); }

// The extension; a sanitizer's report about it fails the test.
class Extension : public testing::RunningCameraExtension {
 public:
  Extension() : RunningCameraExtension(TARNWICK_CAMERA_EXTENSION_PATH) {}
  // Runs before the base destructor, which has no way to pass the report on. EXPECT is used
  // because ASSERT's return statement isn't allowed in a destructor.
  ~Extension() { EXPECT_EQ(stop(), ""); }
};

// Feeds for exactly as long as it lives: the constructor returns once the sink is open, and the
// destructor ends the feed. A test therefore sets the host's lifetime with a scope.
class HostFeed : public testing::HostCameraFeed {
 public:
  explicit HostFeed(const std::string& runtimeFolder) : HostCameraFeed(runtimeFolder, hostImage()) {}
};

class PipeWireCameraEndToEnd : public ::testing::Test {
 protected:
  // Drawn here by the same function that the program uses, so the sums agree only while appName
  // equals the name the program draws.
  const std::uint64_t placeholder_ = checksum(*makePlaceholder(appName));
  const std::uint64_t host_ = checksum(hostImage());
};

TEST_F(PipeWireCameraEndToEnd, ApplicationsSeeTheCameraWithThePlaceholderThenTheHostsFrames) {
  // Declared before the extension so that it is destroyed after it: the program stops while its
  // server is still up.
  PrivatePipeWire server;
  Extension extension;
  ASSERT_TRUE(waitForNode());

  const auto node = cameraNode();
  const auto& props = node["info"]["props"];
  EXPECT_EQ(props.value("media.class", ""), "Video/Source");
  EXPECT_EQ(props.value("media.role", ""), "Camera");
  EXPECT_EQ(props.value("node.description", ""), cameraName);
  EXPECT_EQ(props.value("device.serial", ""), cameraDeviceID);
  const auto formats = node["info"]["params"]["EnumFormat"];
  // The order counts, since the formats are compared by index below. The ASSERT on the size keeps
  // that loop within both lists.
  const char* offered[] = {"BGRx", "NV12", "I420", "YUY2"};
  ASSERT_EQ(formats.size(), std::size(offered)) << node.dump();
  for (std::size_t i = 0; i < std::size(offered); ++i) {
    auto expected = nlohmann::json::parse(R"({"mediaType": "video", "mediaSubtype": "raw",
        "size": {"width": 1280, "height": 720}, "framerate": {"num": 30, "denom": 1}})");
    // The literal holds what the four formats share. The comparison covers the whole object, so an
    // extra or missing property fails too.
    expected["format"] = offered[i];
    EXPECT_EQ(formats[i], expected);
  }

  PipeWireCapture application(cameraName);
  auto first = application.next(10s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, cameraWidth);
  EXPECT_EQ(first->height, cameraHeight);
  EXPECT_TRUE(first->sharedMemory);
  EXPECT_EQ(first->checksum, placeholder_);
  // The result is dropped: this call only starts a new count, so that frames from before the sleep
  // stay out of the measured second.
  application.takeCount();
  std::this_thread::sleep_for(1s);
  const std::size_t perSecond = application.takeCount();
  // The timer aims at 30 a second; 20 to 40 leaves room for a busy machine, yet catches a stalled
  // or doubled timer.
  EXPECT_GE(perSecond, 20u);
  EXPECT_LE(perSecond, 40u);

  Clock::time_point hostStopped;
  {
    HostFeed host(server.runtimeFolder());
    ASSERT_TRUE(waitForFrame(application, host_, 5s));
    std::this_thread::sleep_for(500ms);
    // Taken before the feed's destructor runs, so the time measured below also includes the
    // joining of its thread. The last frame is at most about 33 ms old here and stays fresh for 1
    // s, so the placeholder is due well after the 500 ms demanded.
    hostStopped = Clock::now();
  }
  ASSERT_TRUE(waitForFrame(application, placeholder_, 5s));
  // The host's last frame stays on for its second of freshness.
  EXPECT_GE(Clock::now() - hostStopped, 500ms);
}

TEST_F(PipeWireCameraEndToEnd, ThePlaceholderReachesConsumersOfEachYuvFormatInItsColours) {
  PrivatePipeWire server;
  Extension extension;
  ASSERT_TRUE(waitForNode());
  const auto placeholder = makePlaceholder(appName);
  const ImagePlane plane = placeholder->image().plane(0);
  // Means are compared here instead of checksums because conversion to YUV and back rounds the
  // values and shares chroma between neighbouring pixels, so exact pixels don't survive. A
  // quadrant may be off by 3 of 255 levels in each channel.
  const auto expected = testing::quadrantMeans(plane.data, plane.width, plane.height, plane.bytesPerRow);
  using Format = PipeWireCapture::Format;
  for (Format format : {Format::nv12, Format::i420, Format::yuy2}) {
    SCOPED_TRACE(static_cast<int>(format));
    // One consumer at a time: the node keeps one format while it is read.
    PipeWireCapture application(cameraName, PipeWireCapture::Reading::returnsBuffers, format);
    auto frame = application.next(10s);
    ASSERT_TRUE(frame);
    for (std::size_t q = 0; q < 4; ++q) {
      EXPECT_NEAR(frame->quadrantMeans[q].red, expected[q].red, 3.0) << "quadrant " << q;
      EXPECT_NEAR(frame->quadrantMeans[q].green, expected[q].green, 3.0) << "quadrant " << q;
      EXPECT_NEAR(frame->quadrantMeans[q].blue, expected[q].blue, 3.0) << "quadrant " << q;
    }
  }
}

TEST_F(PipeWireCameraEndToEnd, AnExtensionStartedBeforeTheServerPublishesOnceItStarts) {
  PrivatePipeWire server(PrivatePipeWire::Start::later);
  Extension extension;
  // Without PipeWire the camera runtime is served all the same.
  SocketCameraSystem system(server.runtimeFolder() + "/tarnwick-camera");
  // A device on the socket proves that the extension is up while PipeWire is still absent. Without
  // this check the sleep below might pass before the program had tried to connect at all.
  ASSERT_TRUE(testing::waitUntil([&] { return !system.devices().empty(); }, 10s));
  std::this_thread::sleep_for(1500ms);  // past a failed attempt and a retry

  server.start();
  ASSERT_TRUE(waitForNode());
  auto application = std::make_unique<PipeWireCapture>(cameraName);
  EXPECT_TRUE(waitForFrame(*application, placeholder_, 10s));
}

TEST_F(PipeWireCameraEndToEnd, AConsumerThatStopsReadingStallsNeitherTheCameraNorTheHost) {
  PrivatePipeWire server;
  Extension extension;
  ASSERT_TRUE(waitForNode());
  PipeWireCapture hung(cameraName, PipeWireCapture::Reading::keepsBuffers);
  // The first frame shows that this consumer is really streaming; otherwise the rest could pass
  // without a held buffer ever being in play.
  ASSERT_TRUE(hung.next(10s));

  // The camera runtime's readers still get every frame, and the host's.
  SocketCameraSystem application(server.runtimeFolder() + "/tarnwick-camera");
  // Stream 0 is the source, which programs read; the host feed opens stream 1, the sink.
  auto reader = CameraStreamReader::open(application, cameraDeviceID, 0);
  ASSERT_TRUE(reader);
  HostFeed host(server.runtimeFolder());
  bool sawHost = false;
  // Placeholder samples queued before the host's first frame are drained here, and the loop ends
  // at the first match.
  for (auto deadline = Clock::now() + 5s; !sawHost && Clock::now() < deadline;)
    if (auto sample = reader->queue().waitDequeue(100ms)) sawHost = checksum(sample->image) == host_;
  ASSERT_TRUE(sawHost);
  int frames = 0;
  // Each wait adds 1 for a sample and 0 for a timeout. At 30 frames a second one is due about
  // every 33 ms, within the 50 ms wait, so the sum comes to about 30.
  for (auto end = Clock::now() + 1s; Clock::now() < end;) frames += reader->queue().waitDequeue(50ms).has_value();
  EXPECT_GE(frames, 20);
  EXPECT_LE(frames, 40);
}

TEST_F(PipeWireCameraEndToEnd, ConsumersThatComeAgainOrComeTogetherAllGetFrames) {
  PrivatePipeWire server;
  Extension extension;
  ASSERT_TRUE(waitForNode());
  // The capture is destroyed at the end of each round, so the second round meets a node whose
  // earlier reader has left.
  for (int round = 0; round < 2; ++round) {
    PipeWireCapture application(cameraName);
    EXPECT_TRUE(waitForFrame(application, placeholder_, 10s)) << "round " << round;
  }
  std::vector<std::unique_ptr<PipeWireCapture>> applications;
  // All ten are opened before the first is checked, so they read at the same time.
  for (int i = 0; i < 10; ++i) applications.push_back(std::make_unique<PipeWireCapture>(cameraName));
  for (std::size_t i = 0; i < applications.size(); ++i)
    EXPECT_TRUE(waitForFrame(*applications[i], placeholder_, 10s)) << "consumer " << i;
}

}  // namespace
}  // namespace tarnwick
