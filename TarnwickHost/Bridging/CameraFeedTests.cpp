// The camera feed on real H.264 video, against an in-memory camera system:
// keyframe gating, decode failures, the sink's opening, retries and stalls,
// and the letterbox.
#include <gtest/gtest.h>

#include <map>

#include "Base/ManualClock.h"
#include "Base/ManualQueue.h"
#include "HostClient/Testing/TestVideoEncoder.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "RemoteCore/Testing/SentMessages.h"
#include "TarnwickHost/Bridging/CameraFeed.h"
#include "TarnwickHost/Bridging/Testing/FakeCameraSystem.h"

namespace tarnwick {
namespace {

using testing::FakeCameras;
using testing::TestPicture;
using testing::TestVideoEncoder;

// Members are built in the order they are declared, and the initialisers depend on it: feed_ takes
// the cameras, decoder and clock and logs through log_, encoder_ reads width_ and height_, and
// makeChannel uses settings_ and interfaces_ and fills connection_.
class CameraFeedTest : public ::testing::Test {
 protected:
  // Hands the fake connection back through the parameter, so a test can look up what was sent on
  // it. Each call makes a separate channel, which lets a test play a second session beside the
  // accepted one.
  std::shared_ptr<MessageChannel> makeChannel(std::shared_ptr<FakeConnection>& connection) {
    connection = std::make_shared<FakeConnection>();
    return MessageChannel::make(connection, settings_, interfaces_, std::make_shared<ManualQueue>());
  }

  // Requests for a keyframe that the feed sent on `connection`.
  static int keyframeRequests(const FakeConnection& connection) {
    return int(testing::sent<HostMessage::RequestCameraKeyframe>(connection).size());
  }

  // The one encoder keeps its state between calls, so pictures have to be encoded in stream order
  // even when a test hands them over in another order.
  VideoPacket frame(int number, bool keyframe = false) {
    return encoder_.encode(TestPicture::pattern(width_, height_, number), keyframe);
  }

  // Takes the feed's lock itself. Tests therefore call it before taking their own MutexLock, or
  // close that lock's scope first.
  void handle(const VideoPacket& packet, const std::shared_ptr<MessageChannel>& channel) {
    MutexLock hold(feed_.lock());
    feed_.handle(packet, channel);
  }

  int width_ = 320, height_ = 240;
  MemorySettingsStore settings_;
  FakeNetworkInterfaces interfaces_;
  ManualClock clock_;
  FakeCameras cameras_;
  LibavVideoDecompression decompression_;
  std::vector<std::string> log_;
  CameraFeed feed_{cameras_, decompression_, clock_, [this](std::string_view l) { log_.emplace_back(l); }};
  TestVideoEncoder encoder_{VideoCodec::h264, width_, height_};
  std::shared_ptr<FakeConnection> connection_;
  std::shared_ptr<MessageChannel> channel_ = makeChannel(connection_);
};

TEST_F(CameraFeedTest, PlacesPicturesUniformlyScaledAndCentred) {
  using P = CameraFeed::Placement;
  EXPECT_EQ(CameraFeed::placement(1920, 1080), (P{0, 0, 1280, 720}));
  // The scale is 720 / 1280 = 0.5625, so the width becomes 405. The bars share 1280 - 405 = 875,
  // and half of that, 437.5, is cut to 437.
  EXPECT_EQ(CameraFeed::placement(720, 1280), (P{437, 0, 405, 720}));
  EXPECT_EQ(CameraFeed::placement(640, 480), (P{160, 0, 960, 720}));
  // Small pictures are scaled up as well: one pixel becomes 720x720, with (1280 - 720) / 2 = 280
  // on each side.
  EXPECT_EQ(CameraFeed::placement(1, 1), (P{280, 0, 720, 720}));
  // A zero side gives no placement, nor does a side of 5000 or 4097, even when the other side is
  // fine.
  for (auto [w, h] : {std::pair{0, 480}, {640, 0}, {5000, 480}, {640, 4097}})
    EXPECT_FALSE(CameraFeed::placement(w, h)) << w << "x" << h;
}

TEST_F(CameraFeedTest, WaitsForAKeyframeThenSendsLetterboxedFramesToTheSink) {
  feed_.accept(channel_);
  EXPECT_EQ(log_[0], "Camera: session accepts the iPad's camera");
  const VideoPacket key = frame(0, true);
  // Encoded after the keyframe it builds on, though it is handed over first.
  const VideoPacket delta = frame(1);
  handle(delta, channel_);  // not a keyframe: dropped undecoded
  EXPECT_EQ(cameras_.opens, 0);
  handle(key, channel_);
  handle(delta, channel_);
  MutexLock hold(feed_.lock());
  // The packet count includes the delta that was dropped at the start; the frame count has only
  // the keyframe and the delta repeated after it.
  EXPECT_EQ(feed_.receivedFrames(), 2);
  EXPECT_EQ(feed_.packetsReceived(), 3);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "iPad camera on: 320x240"), 1);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "Sending the iPad's camera to the camera extension"), 1);
  EXPECT_EQ(cameras_.starts, 1);
  ASSERT_EQ(cameras_.sink->count(), 2u);
  // The oldest sample, made from the keyframe. The clock never moves in this test, so the sample's
  // time still equals hostTime(clock_) below.
  const SampleBuffer sample = *cameras_.sink->dequeue();
  EXPECT_EQ(sample.duration, (MediaTime{1, 30}));
  EXPECT_EQ(sample.presentationTime, hostTime(clock_));
  const ImagePlane plane = sample.image.image().plane(0);
  ASSERT_EQ(plane.width, 1280u);
  ASSERT_EQ(plane.height, 720u);
  // 320×240 becomes 960×720 at x = 160: black opaque bars on both sides.
  const std::uint8_t* row = plane.data + 360 * plane.bytesPerRow;
  // Row 360 is the middle one and a pixel takes four bytes, the fourth being alpha. Pixels 0 and
  // 1279 lie in the bars; pixel 640 lies inside the picture, which covers 160 to 1119.
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[3], 255);
  EXPECT_EQ(row[1279 * 4 + 2], 0);
  // Summed because only "not black" matters here, not which colour the pattern has at this point.
  EXPECT_GT(row[640 * 4] + row[640 * 4 + 1] + row[640 * 4 + 2], 0);
}

TEST_F(CameraFeedTest, ADecodeFailureRequestsOneKeyframeAndDropsUntilOneDecodes) {
  feed_.accept(channel_);
  handle(frame(0, true), channel_);
  VideoPacket broken = frame(1);
  broken.data = ByteBuffer(std::vector<std::uint8_t>{0, 0, 0, 9, 1, 2});  // a unit longer than the data
  handle(broken, channel_);
  EXPECT_EQ(keyframeRequests(*connection_), 1);
  handle(frame(2), channel_);
  handle(frame(3), channel_);
  // Frames 2 and 3 are deltas that arrive while the feed waits. They are dropped without another
  // request, so one failure doesn't cause a request for each frame.
  EXPECT_EQ(keyframeRequests(*connection_), 1);
  handle(frame(4, true), channel_);
  MutexLock hold(feed_.lock());
  // Still one error, because the dropped deltas never reached the decoder. The two received frames
  // are 0 and 4.
  EXPECT_EQ(feed_.decodeErrors(), 1);
  EXPECT_EQ(feed_.receivedFrames(), 2);
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& l) { return l.starts_with("Couldn't decode a camera frame: "); }),
            1);
}

TEST_F(CameraFeedTest, PacketsOfAnotherSessionAreCountedButNeverDecoded) {
  std::shared_ptr<FakeConnection> otherConnection;
  auto other = makeChannel(otherConnection);
  handle(frame(0, true), channel_);  // nothing accepted yet
  EXPECT_EQ(log_.back(), "Camera packet from a connection that isn't the camera's session");
  feed_.accept(channel_);
  // A keyframe, so waiting for one can't be the reason it is dropped; only the channel differs
  // from the accepted one.
  handle(frame(1, true), other);
  MutexLock hold(feed_.lock());
  EXPECT_EQ(feed_.packetsReceived(), 2);
  EXPECT_EQ(feed_.receivedFrames(), 0);
  feed_.cameraStopped(other);  // not the accepted session: nothing happens
  EXPECT_EQ(feed_.receivedFrames(), 0);
}

TEST_F(CameraFeedTest, AMissingExtensionIsTriedAtMostEveryThreeSecondsAndAResetRetriesAtOnce) {
  cameras_.available = false;
  feed_.accept(channel_);
  handle(frame(0, true), channel_);
  for (int i = 1; i <= 30; ++i) {
    // Thirty steps of 1/30 s put the clock about one second after the first failed attempt, still
    // within the three-second wait.
    clock_.advance(seconds(1.0 / 30));
    handle(frame(i), channel_);
  }
  EXPECT_EQ(cameras_.opens, 1);
  // About 3.1 s have now passed since the first attempt, so the next frame may try again.
  clock_.advance(seconds(2.1));
  handle(frame(31), channel_);
  EXPECT_EQ(cameras_.opens, 2);
  EXPECT_EQ(
      std::count(log_.begin(), log_.end(), "The camera extension isn't available yet (not approved or not running)"),
      2);
  cameras_.available = true;
  {
    MutexLock hold(feed_.lock());
    // The clock stays where the second attempt failed, so the open below succeeds only because the
    // reset dropped the wait. The next frame is a keyframe, so it can be decoded even if the feed
    // is waiting for one.
    feed_.reset();
  }
  handle(frame(32, true), channel_);
  MutexLock hold(feed_.lock());
  EXPECT_TRUE(feed_.isCameraOpen());
}

TEST_F(CameraFeedTest, ASinkThatStopsTakingFramesIsReopened) {
  feed_.accept(channel_);
  handle(frame(0, true), channel_);
  handle(frame(1), channel_);  // the queue (capacity 2) is full from here on
  // Finds the queue full, but no time has passed since the sink last took a frame, so the stream
  // isn't stopped yet.
  handle(frame(2), channel_);
  EXPECT_EQ(cameras_.stops, 0);
  // With the queue still full after 1.5 s, the next frame makes the feed give the sink up.
  clock_.advance(seconds(1.5));
  handle(frame(3), channel_);
  EXPECT_EQ(log_.back(), "The camera extension stopped taking frames; reopening it");
  EXPECT_EQ(cameras_.stops, 1);
  // Makes room for a frame before the sink is started again.
  cameras_.sink->dequeue();
  handle(frame(4), channel_);  // reopened at once: the attempt time was cleared
  EXPECT_EQ(cameras_.starts, 2);
}

TEST_F(CameraFeedTest, CameraStoppedAndDetachReturnToWaiting) {
  feed_.accept(channel_);
  handle(frame(0, true), channel_);
  {
    MutexLock hold(feed_.lock());
    feed_.cameraStopped(channel_);
    EXPECT_FALSE(feed_.isCameraOpen());
  }
  EXPECT_EQ(log_.back(), "iPad camera off after 1 frames");
  // The count of 0 below shows two things: stopping cleared the earlier count of 1, and this delta
  // wasn't decoded.
  handle(frame(1), channel_);  // waiting for a keyframe again
  {
    MutexLock hold(feed_.lock());
    EXPECT_EQ(feed_.receivedFrames(), 0);
    feed_.detach(channel_);
  }
  // Even a keyframe on the same channel is ignored after detach, until a session is accepted
  // again.
  handle(frame(2, true), channel_);
  MutexLock hold(feed_.lock());
  EXPECT_EQ(feed_.receivedFrames(), 0);
  // The single stop comes from cameraStopped. The camera was already closed when detach ran, so
  // there was nothing more to stop.
  EXPECT_EQ(cameras_.stops, 1);
}

TEST_F(CameraFeedTest, VirtualCameraNeedsTheExactIdentifierAndTwoStreams) {
  EXPECT_TRUE(VirtualCamera::open(cameras_));
  EXPECT_EQ(cameras_.stops, 1);  // the handle above stopped its stream when dropped
  cameras_.uid = "6f1c5e0a-3b7d-4c2e-9a61-5d8e2b4f7c10";
  EXPECT_FALSE(VirtualCamera::open(cameras_));
  // Puts the matching identifier back, so that the stream count alone makes the last open fail.
  cameras_.uid = std::string(VirtualCamera::cameraDeviceID);
  cameras_.streamCount = 1;
  EXPECT_FALSE(VirtualCamera::open(cameras_));
}

}  // namespace
}  // namespace tarnwick
