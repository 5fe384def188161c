// The streamer factory makes streamers that serve the session's control
// directly, and answers from the capacity probe, the preferences and the
// lock probe.
#include <gtest/gtest.h>

#include "Base/Error.h"
#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Platform/Capture/Fake/ScriptedScreenCapture.h"
#include "Platform/Display/Fake/FakeDisplaySystem.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Video/Fake/ScriptedVideoEncoder.h"
#include "TarnwickHost/Streaming/CaptureDisplayLookup.h"
#include "TarnwickHost/Streaming/StreamerFactory.h"

namespace tarnwick {
namespace {

struct SettableLockProbe final : ScreenLockProbe {
  bool locked = false;
  bool screenIsLocked() override { return locked; }
};

// Members are built in declaration order: queue, settings and encoders stand above capacity, which
// is built from them, and streaming comes after everything it is handed. Moving one below its user
// would pass on an object not yet constructed.
struct StreamerFactoryTest : ::testing::Test {
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>("TarnwickHost.capture");
  ManualQueue utility{"TarnwickHost.utility"};
  ScriptedScreenCaptureSystem capture;
  ScriptedVideoEncoderFactory encoders;
  MemorySettingsStore settings;
  EncoderCapacityProbe capacity{settings, encoders, {"Model", "System"}, [](std::string_view) {}, queue->clock()};
  SettableLockProbe lockProbe;
  StreamerFactory streaming{{capture, encoders, settings, capacity, utility, lockProbe, [](std::string_view) {},
                             [](std::string_view) {}, nullptr, queue}};
  std::vector<VideoPacket> packets;
  // What the packet handler answers; false plays a send path that refuses the packet.
  bool accepts = true;

  void SetUp() override {
    // One main display with id 7, set as a function so that a test can replace the whole answer,
    // even with one that changes between calls.
    capture.displays = [] { return std::vector<CaptureDisplay>{{7, 0, 0, 1920, 1080, 60, true}}; };
  }
  std::shared_ptr<control::StreamControl> make() {
    auto task = spawn(*queue, streaming.make(
                                  std::nullopt, 1280, 720, VideoCodec::h264, 60, [] { return 0; },
                                  [this](VideoPacket p) {
                                    // The packet is stored before the answer is given, so packets
                                    // also counts the refused ones.
                                    packets.push_back(std::move(p));
                                    return accepts;
                                  }));
    queue->runUntilIdle();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method must return
    // one.
    EXPECT_TRUE(task.isDone());
    return task.result();
  }
  template <typename T>
  void run(asio::awaitable<T> task) {
    auto handle = spawn(*queue, std::move(task));
    queue->runUntilIdle();
    // ASSERT leaves only this helper when the task is unfinished; the calling test goes on.
    ASSERT_TRUE(handle.isDone());
    handle.result();
  }
  void frame(std::int64_t n) {
    // Needs a streamer that has started, since the picture goes to the newest capture stream. The
    // queue is then drained, so a packet that results is in packets when this returns.
    capture.streams.back()->deliverPicture({n, 60}, queue->clock().now());
    queue->runUntilIdle();
  }
  ScriptedEncoderRecord& encoder() { return *encoders.sessions.back(); }
};

TEST_F(StreamerFactoryTest, AMadeStreamerStartsDeliversPacketsAndCountsUntilItStops) {
  auto streamer = make();
  ASSERT_TRUE(streamer);
  // No display was asked for, so the streamer takes the main one, 7.
  EXPECT_EQ(streamer->displayID(), 7u);
  EXPECT_EQ(streamer->width(), 1280);
  EXPECT_EQ(streamer->height(), 720);
  EXPECT_EQ(streamer->frameRate(), 60);
  EXPECT_GT(streamer->maximumBitRate(), 0);
  // The cast reaches bitRate() on the concrete class. It works only while the factory hands out a
  // ScreenStreamer itself; a wrapper around one would give null here.
  EXPECT_GT(std::dynamic_pointer_cast<ScreenStreamer>(streamer)->bitRate(), 0);

  std::exception_ptr stopped;
  streamer->setOnCaptureFailure([&](std::exception_ptr e) { stopped = e; });
  streamer->start();
  frame(1);
  frame(2);
  ASSERT_EQ(packets.size(), 2u);
  // The first picture is a key frame without anyone asking for one; the second is not.
  EXPECT_TRUE(encoder().submissions.at(0).forceKeyFrame);
  EXPECT_FALSE(encoder().submissions.at(1).forceKeyFrame);

  // Taking the counts also clears them: frames 1 and 2 are reported here, and after frames 3 and 4
  // the answer is 2 again, not 4.
  EXPECT_EQ(streamer->takeRecentCounts().captured, 2);
  streamer->requestKeyframe();
  frame(3);  // the request reaches the next frame
  frame(4);
  // Submissions count from zero, so frame 3 is entry 2. One request gives one key frame, and frame
  // 4 is an ordinary one.
  EXPECT_TRUE(encoder().submissions.at(2).forceKeyFrame);
  EXPECT_FALSE(encoder().submissions.at(3).forceKeyFrame);
  EXPECT_EQ(streamer->takeRecentCounts().captured, 2);

  accepts = false;  // the session's send path drops it: a network drop
  frame(5);
  // The fifth packet still reached the handler; only its answer of false turned it into a network
  // drop.
  EXPECT_EQ(packets.size(), 5u);
  EXPECT_EQ(streamer->takeRecentCounts().networkDrops, 1);

  capture.streams.back()->stopWithError(CaptureError::failed("gone"));
  // The queue is not drained in between, so the failure handler must have run before stopWithError
  // returned.
  ASSERT_TRUE(stopped);
  try {
    // The handler gets the error as an exception_ptr holding Failure<CaptureError>. Any other type
    // would pass this catch and fail the test.
    std::rethrow_exception(stopped);
  } catch (const Failure<CaptureError>& failure) {
    EXPECT_EQ(failure.value(), CaptureError::failed("gone"));
  }

  // Stopping must also finish after the capture has already failed, and must bring no further
  // packet.
  run(streamer->stop());
  EXPECT_TRUE(capture.streams.back()->stopRequested);
  EXPECT_EQ(packets.size(), 5u);
}

TEST_F(StreamerFactoryTest, AReleasedStreamerHoldsTheCaptureQueueNoLongerAndNoLess) {
  // Every owner of the capture queue takes and drops its share exactly once:
  // one released too often frees the queue under the fixture.
  const long owners = queue.use_count();
  auto streamer = make();
  ASSERT_TRUE(streamer);
  // While the streamer lives it must hold a share of its own; otherwise the equal count at the end
  // would prove nothing.
  EXPECT_GT(queue.use_count(), owners);
  streamer->start();
  frame(1);
  run(streamer->stop());
  streamer.reset();
  // Work left on the queue could still hold a share, so it is drained before the owners are
  // counted.
  queue->runUntilIdle();
  EXPECT_EQ(queue.use_count(), owners);
}

// The streamer keeps the queued-bytes reading it was made with, also when
// making it waited for a new display to appear.
TEST_F(StreamerFactoryTest, AStreamerMadeForANewDisplayKeepsItsQueuedBytesReading) {
  int lookups = 0;
  capture.displays = [&lookups] {
    std::vector<CaptureDisplay> found{{7, 0, 0, 1920, 1080, 60, true}};
    // The first lookup finds only display 7 and later ones also find 9, so the request for 9
    // cannot be met at the first try.
    if (++lookups > 1) found.push_back({9, 1920, 0, 1280, 720, 60, false});
    return found;
  };
  // Shared with the reading's lambda, so the test can change the value after the streamer was
  // made.
  auto pending = std::make_shared<std::int64_t>(0);
  auto task = spawn(*queue, streaming.make(
                                9u, 1280, 720, VideoCodec::h264, 60, [pending] { return *pending; },
                                [this](VideoPacket p) {
                                  packets.push_back(std::move(p));
                                  return true;
                                }));
  queue->runUntilIdle();
  // The clock moves by exactly one pause between lookups, which lets the second lookup run and
  // find display 9.
  queue->advance(tarnwick::ScreenStreamer::lookupPause);
  queue->runUntilIdle();
  ASSERT_TRUE(task.isDone());
  auto streamer = task.result();
  EXPECT_EQ(streamer->displayID(), 9u);
  streamer->start();
  *pending = std::int64_t{1} << 40;  // far over any budget: the picture waits
  frame(1);
  EXPECT_TRUE(packets.empty());
  *pending = 0;
  frame(2);
  // One packet and not two: the picture held back before does not come out in addition to this
  // one.
  EXPECT_EQ(packets.size(), 1u);
  run(streamer->stop());
}

TEST_F(StreamerFactoryTest, QueriesComeFromTheSettingsTheProbeAndTheLockProbe) {
  EXPECT_EQ(streaming.preferredCodec(false), VideoCodec::h264);
  EXPECT_EQ(streaming.preferredCodec(true), VideoCodec::h264);  // no hardware HEVC known yet
  capacity.findHardwareEncoders();                              // the scripted encoders count as hardware
  EXPECT_EQ(streaming.preferredCodec(true), VideoCodec::hevc);
  settings.set("codec", "h264");
  EXPECT_EQ(streaming.preferredCodec(true), VideoCodec::h264);

  EXPECT_FALSE(streaming.cachedEncoderCapacity());
  // The key comes from the probe, not from a literal, so the test follows however the probe names
  // it. The empty answer just before must not stick: the next call has to see 480.
  settings.set(capacity.encoderCapacityKey(), 480.0);
  EXPECT_EQ(streaming.cachedEncoderCapacity(), 480.0);

  EXPECT_FALSE(streaming.screenIsLocked());
  lockProbe.locked = true;
  EXPECT_TRUE(streaming.screenIsLocked());
}

TEST(CaptureDisplayLookup, ListsTheActiveDisplaysWithTheirRootAreaAndMarksTheMainOne) {
  ManualClock clock;
  FakeDisplaySystem displays{clock};
  displays.add({.id = 1, .isBuiltin = true, .bounds = {0, 0, 1920, 1080}});
  displays.add({.id = 2, .bounds = {1920, 0, 2560, 1440}});
  const auto lookup = captureDisplayLookup(displays);
  const auto found = lookup();
  ASSERT_EQ(found.size(), 2u);
  // The expected numbers come from captureArea and not from the bounds given above, so the test
  // holds whatever the fake makes of those bounds.
  const auto area = displays.captureArea(2);
  ASSERT_TRUE(area);
  EXPECT_EQ(found[0].displayID, 1u);
  EXPECT_TRUE(found[0].isMain);
  EXPECT_EQ(found[1].displayID, 2u);
  EXPECT_FALSE(found[1].isMain);
  EXPECT_EQ(found[1].x, area->rootBounds.x);
  EXPECT_EQ(found[1].width, area->rootBounds.width);
  EXPECT_EQ(found[1].height, area->rootBounds.height);
}

}  // namespace
}  // namespace tarnwick
