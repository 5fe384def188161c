/*
 * Checks ScreenStreamer against scripted capture and encoder fakes on a manual queue, so time
 * moves only when a test advances it. A test delivers a picture with `frame`, which also runs the
 * admission work, then reads what reached the encoder from its submissions and what came out from
 * `packets`. `queued` and `accepts` play the channel: how full it is and whether it takes a
 * packet. With `answerAtOnce` off, frames stay in the encoder until `deliverOutput` releases one.
 * The last two tests check how settings choose the rate control and the codec.
 */
#include <gtest/gtest.h>

#include "Base/Error.h"
#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Platform/Capture/Fake/ScriptedScreenCapture.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Video/Fake/ScriptedVideoEncoder.h"
#include "TarnwickHost/Streaming/ScreenStreamer.h"
#include "TarnwickHost/Streaming/VideoPreferences.h"

namespace tarnwick {
namespace {

using std::chrono::milliseconds;

struct ScreenStreamerTest : ::testing::Test {
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>("TarnwickHost.capture");
  ScriptedScreenCaptureSystem capture;
  ScriptedVideoEncoderFactory encoders;
  MemorySettingsStore settings;
  std::vector<std::string> logLines;
  std::vector<std::string> sampledLines;
  bool locked = false;
  std::int64_t queued = 0;
  bool accepts = true;
  std::vector<VideoPacket> packets;
  CaptureDisplay display{7, 0, 0, 1920, 1080, 60, true};
  // Declared last so that it is destroyed first, while the fakes it refers to and the members its
  // callbacks write to still exist.
  std::shared_ptr<ScreenStreamer> streamer;
  // 15 % of a second at 40 Mbit/s.
  static constexpr std::int64_t budget = 750'000;

  ScreenStreamerServices services() {
    ScreenStreamerServices s{capture,
                             encoders,
                             settings,
                             [this](std::string_view m) { logLines.emplace_back(m); },
                             [this](std::string_view m) { sampledLines.emplace_back(m); },
                             nullptr,
                             nullptr,
                             nullptr};
    // Replaces the null placeholders above. Listing them explicitly suppressed the struct's
    // default callbacks, and calling an empty std::function throws.
    s.screenIsLocked = [this] { return locked; };
    s.displaySummary = [] { return std::string("7 (1920x1080)"); };
    s.queue = queue;
    return s;
  }
  ScreenStreamer::QueuedBytes queuedBytes() {
    return [this] { return queued; };
  }
  ScreenStreamer::PacketHandler onPacket() {
    return [this](const VideoPacket& p) {
      // Recorded before the answer is given, so `packets` also holds the refused ones.
      packets.push_back(p);
      return accepts;
    };
  }
  // A size of 0 x 0 asks for the display's own size. After a second call `stream()` and
  // `encoder()` refer to the newer streamer's records.
  void startStreamer(int frameRate = 60) {
    streamer =
        ScreenStreamer::create(services(), display, 0, 0, VideoCodec::h264, frameRate, queuedBytes(), onPacket());
    streamer->start();
  }
  ScriptedCaptureStreamRecord& stream() { return *capture.streams.back(); }
  ScriptedEncoderRecord& encoder() { return *encoders.sessions.back(); }
  std::size_t submitted() { return encoder().submissions.size(); }
  bool forced(std::size_t i) { return encoder().submissions.at(i).forceKeyFrame; }
  // Delivers picture n with timestamp n/60 s, first shown `shownAgo` before now. The clock stands
  // still here, so refinement never falls due between frames and, while nothing is skipped or
  // waiting, submission i belongs to frame i + 1.
  void frame(std::int64_t n, Duration shownAgo = {}) {
    stream().deliverPicture({n, 60}, queue->clock().now() - shownAgo);
    queue->runUntilIdle();
  }
  void deliverOutput(EncoderStatus status = encoderOK, std::uint32_t flags = 0) {
    const EncodedSample sample = scriptedSample(EncoderCodec::h264, false, {});
    // Only a successful output without flags carries a sample; a dropped or failed frame has
    // nothing to make a packet from.
    deliverHeldOutput(encoder(), status, flags, status == encoderOK && !flags ? &sample : nullptr);
    queue->runUntilIdle();
  }
};

TEST_F(ScreenStreamerTest, PictureSizeIsNeverEnlargedAndAlwaysEven) {
  struct Case {
    std::int32_t nativeWidth, nativeHeight;
    std::int64_t width, height;
    std::int64_t expectedWidth, expectedHeight;
  };
  // The last case scales by the tighter side: 2420/3024 is about 0.800 and 1668/1964 about 0.849,
  // so the height becomes 1964 x 0.800 = 1571.7, taken down to the even 1570. An odd 769 likewise
  // becomes 768.
  for (const Case& c : std::vector<Case>{{1920, 1080, 0, 0, 1920, 1080},
                                         {1920, 1080, 4000, 3000, 1920, 1080},
                                         {1366, 769, 0, 0, 1366, 768},
                                         {3024, 1964, 2420, 1668, 2420, 1570}}) {
    display.width = c.nativeWidth;
    display.height = c.nativeHeight;
    auto s = ScreenStreamer::create(services(), display, c.width, c.height, VideoCodec::hevc, 120, queuedBytes(),
                                    onPacket());
    EXPECT_EQ(s->width(), c.expectedWidth) << c.nativeWidth;
    EXPECT_EQ(s->height(), c.expectedHeight) << c.nativeWidth;
    EXPECT_EQ(stream().configuration.width, c.expectedWidth);
    EXPECT_EQ(stream().configuration.height, c.expectedHeight);
    EXPECT_EQ(encoders.attempts.back().width, c.expectedWidth);
  }
  const CaptureConfiguration& configuration = stream().configuration;
  EXPECT_EQ(configuration.minimumFrameInterval, (MediaTime{1, 120}));
  EXPECT_EQ(configuration.pixelFormat, PixelFormat::nv12VideoRange);
  EXPECT_FALSE(configuration.showsCursor);
  EXPECT_EQ(configuration.queueDepth, 4);
  EXPECT_EQ(logLines.back(), "hevc encoder with lowLatency rate control");
}

TEST_F(ScreenStreamerTest, BitRateCeilingFollowsTheFrameRateAndReachesTheEncoder) {
  startStreamer(120);
  EXPECT_EQ(streamer->maximumBitRate(), 60'000'000);
  EXPECT_EQ(std::get<std::int64_t>(encoder().properties.at(EncoderProperty::averageBitRate)), 60'000'000);
  // A lower rate must show up both in the streamer, which derives its queue budget from it, and in
  // the live encoder's property.
  streamer->setBitRate(20'000'000);
  EXPECT_EQ(streamer->bitRate(), 20'000'000);
  EXPECT_EQ(std::get<std::int64_t>(encoder().properties.at(EncoderProperty::averageBitRate)), 20'000'000);
  startStreamer(60);
  EXPECT_EQ(streamer->maximumBitRate(), 40'000'000);
}

TEST_F(ScreenStreamerTest, EncoderFailureBecomesTheStreamersError) {
  // Refuses whatever configuration is asked for, so `create` throws before capture is started and
  // the encoder's status travels unchanged in the error.
  encoders.script = [](const auto&) { return EncoderStatus(-12915); };
  try {
    startStreamer();
    FAIL();
  } catch (const Failure<ScreenStreamerError>& failure) {
    EXPECT_EQ(failure.value(), ScreenStreamerError::encoder(-12915));
    EXPECT_STREQ(failure.what(), "Couldn't create the HEVC encoder (-12915)");
  }
}

TEST_F(ScreenStreamerTest, KeyframesAfterStartRequestRefusedPacketAndEncoderFailureOnly) {
  startStreamer();
  frame(1);
  // The second frame shows that the initial keyframe demand is used up by the first submission.
  frame(2);
  EXPECT_TRUE(forced(0));
  EXPECT_FALSE(forced(1));
  streamer->requestKeyframe();
  frame(3);
  EXPECT_TRUE(forced(2));

  accepts = false;  // the network refuses this packet
  frame(4);
  accepts = true;
  // The client never got frame 4, so frame 5 must not depend on it and is forced to be a keyframe.
  frame(5);
  EXPECT_TRUE(forced(4));
  // Five captured, none skipped for the network, one refused by it.
  EXPECT_EQ(streamer->takeRecentCounts(), (ScreenStreamer::RecentCounts{5, 0, 1}));

  encoder().encodeStatus = -1;  // the encoder refuses a submission
  frame(6);
  encoder().encodeStatus = encoderOK;
  frame(7);
  // The fake records the refused submission too, so index 6 is frame 7. That frame yields the
  // sixth packet, after frames 1 to 5; frame 6 never produced one.
  EXPECT_TRUE(forced(6));
  EXPECT_EQ(packets.size(), 6u);  // the refused one was offered too
}

TEST_F(ScreenStreamerTest, AFrameTheEncoderDropsForcesNoKeyframeAFailedOutputDoes) {
  encoders.answerAtOnce = false;
  startStreamer();
  frame(1);
  // A frame the encoder chose to drop is reported with an OK status and a flag, which must not be
  // mistaken for a failure: the next frame stays an ordinary one.
  deliverOutput(encoderOK, encodeInfoFrameDropped);
  frame(2);
  EXPECT_FALSE(forced(1));
  deliverOutput(-5);
  frame(3);
  EXPECT_TRUE(forced(2));
  EXPECT_TRUE(packets.empty());
}

TEST_F(ScreenStreamerTest, FramesAreSkippedWhileTheQueueHoldsItsBudget) {
  startStreamer();
  // The limit is exclusive: a queue holding exactly the budget has no room, while one byte less
  // admits the next frame whole, whatever its encoded size will be.
  queued = budget;
  frame(1);
  EXPECT_EQ(submitted(), 0u);
  queued = budget - 1;
  frame(2);
  EXPECT_EQ(submitted(), 1u);
  EXPECT_EQ(streamer->takeRecentCounts(), (ScreenStreamer::RecentCounts{2, 1, 0}));
  // The second read is all zero because the first one reset the counters.
  EXPECT_EQ(streamer->takeRecentCounts(), (ScreenStreamer::RecentCounts{}));
  // This rate lies above the 40 Mbit/s ceiling of a 60 fps stream, and `setBitRate` does not clamp
  // it.
  streamer->setBitRate(100'000'000);  // the budget grows with the rate: 1,875,000 bytes
  queued = 1'874'999;
  frame(3);
  EXPECT_EQ(submitted(), 2u);
}

TEST_F(ScreenStreamerTest, ANewestPictureWaitsForAnEncoderSlotAndThenForRoomWithoutPolling) {
  encoders.answerAtOnce = false;
  startStreamer();
  frame(1);
  frame(2);
  frame(3);  // two in the encoder: waits
  frame(4);  // replaces the waiting picture
  EXPECT_EQ(submitted(), 2u);
  deliverOutput();
  ASSERT_EQ(submitted(), 3u);
  // Frame 4 took the freed slot; frame 3 was overwritten while waiting and is never encoded.
  EXPECT_EQ(encoder().submissions[2].presentationTime, (MediaTime{4, 60}));

  frame(5);  // waits for a slot
  queued = budget;
  deliverOutput();  // a slot, but no room
  EXPECT_EQ(submitted(), 3u);
  streamer->channelHasRoom();  // a completion that still leaves the queue full
  // Long enough to expose a polling timer, yet short of the 100 ms refinement tick.
  queue->advance(milliseconds(50));
  EXPECT_EQ(submitted(), 3u);
  queued = 0;
  // Room alone starts nothing; the waiting picture is encoded only when the channel reports it,
  // and then on the capture queue, hence the run below.
  streamer->channelHasRoom();
  queue->runUntilIdle();
  ASSERT_EQ(submitted(), 4u);
  EXPECT_EQ(encoder().submissions[3].presentationTime, (MediaTime{5, 60}));
}

TEST_F(ScreenStreamerTest, AStillScreenIsRefinedThreeTimesOneFrameIntervalApart) {
  startStreamer(120);
  // A timescale of 1,000,000 is not divisible by 120, so the later timestamps need a common one.
  stream().deliverPicture({1'000'000, 1'000'000}, queue->clock().now());
  queue->runUntilIdle();
  queue->advance(milliseconds(99));
  EXPECT_EQ(submitted(), 1u);
  // At 120 fps the rate is 60 Mbit/s and the budget 1,125,000 bytes, so the 1,500,000 queued here
  // are over it.
  queued = budget * 2;  // no room: the tick does nothing and the count stays
  queue->advance(milliseconds(1));
  EXPECT_EQ(submitted(), 1u);
  queued = 0;
  queue->advance(milliseconds(100));
  queue->advance(milliseconds(100));
  queue->advance(milliseconds(100));
  // The three refinements ran at 200, 300 and 400 ms; another second must add nothing.
  queue->advance(std::chrono::seconds(1));
  ASSERT_EQ(submitted(), 4u);
  // The ticks are 100 ms apart, but each timestamp moves on by one frame interval: 1/120 s is
  // 25,000 units of 1/3,000,000 s, so the third refinement lies 75,000 after the picture.
  EXPECT_EQ(encoder().submissions[1].presentationTime, (MediaTime{3'025'000, 3'000'000}));
  EXPECT_EQ(encoder().submissions[3].presentationTime, (MediaTime{3'075'000, 3'000'000}));
  EXPECT_EQ(packets.size(), 4u);
}

TEST_F(ScreenStreamerTest, StatisticsLineCoversAWindowOfTwoSeconds) {
  startStreamer();
  frame(1, milliseconds(4));
  // The three refinements of frame 1 run within this span and count as sent. The window is not
  // over yet, so no line appears.
  queue->advance(milliseconds(1999));
  EXPECT_TRUE(sampledLines.empty());
  queue->advance(milliseconds(1));
  frame(2, milliseconds(4));
  ASSERT_EQ(sampledLines.size(), 1u);
  // Two captured frames in two seconds give 1 per second. Five encodings, two frames and three
  // refinements, give 2.5, printed as 2. The delay is averaged over all five, with refinements
  // adding none: (4 + 4) / 5 = 1.6 ms.
  EXPECT_EQ(sampledLines[0],
            "Per second: 1 captured, 0 skipped for the network, 0 skipped for a busy encoder, 0 encoder-dropped, 0 "
            "network-dropped, 2 sent; capture delivery 1.6 ms, encode 0.0 ms");
}

TEST_F(ScreenStreamerTest, IncompleteFramesAreIgnored) {
  startStreamer();
  // An idle notice carries no new picture, so it is neither encoded nor counted as captured.
  CapturedFrame idle;
  idle.status = CaptureFrameStatus::idle;
  stream().deliver(idle);
  queue->runUntilIdle();
  EXPECT_EQ(submitted(), 0u);
  EXPECT_EQ(streamer->takeRecentCounts(), (ScreenStreamer::RecentCounts{}));
}

TEST_F(ScreenStreamerTest, PacketsCarryTheHostLatencyFromTheDisplayTime) {
  startStreamer();
  frame(1, milliseconds(7));
  ASSERT_EQ(packets.size(), 1u);
  // The clock does not move between delivery and packet, so the latency is just the 7 ms since the
  // picture was shown.
  EXPECT_EQ(packets[0].hostLatencyMicroseconds, 7000u);
  EXPECT_EQ(packets[0].codec, VideoCodec::h264);
  EXPECT_EQ(packets[0].width, 1920);
}

TEST_F(ScreenStreamerTest, StopIgnoresCaptureErrorsEndsRefinementAndFlushesTheEncoder) {
  startStreamer();
  frame(1);
  stream().stopError = CaptureError::failed("stuck");
  auto stopping = spawn(*queue, streamer->stop());
  queue->runUntilIdle();
  ASSERT_TRUE(stopping.isDone());
  // Rethrows whatever `stop` threw, so this line proves the capture error was swallowed.
  stopping.result();
  // Had refinement survived the stop, this second would raise the submissions from 1 to 4.
  queue->advance(std::chrono::seconds(1));
  EXPECT_EQ(submitted(), 1u);
  EXPECT_TRUE(stream().stopRequested);
  EXPECT_EQ(encoder().completeCalls, 1);
  EXPECT_TRUE(encoder().invalidated);
}

TEST_F(ScreenStreamerTest, CaptureStoppingOnItsOwnIsLoggedAndReported) {
  startStreamer();
  std::optional<CaptureError> reported;
  streamer->setOnStop([&](const CaptureError& e) { reported = e; });
  // The queue is not run afterwards: the stop handler and both log lines come directly from this
  // call.
  stream().stopWithError(CaptureError::failed("The X server connection closed."));
  EXPECT_EQ(reported, CaptureError::failed("The X server connection closed."));
  EXPECT_EQ(logLines[logLines.size() - 2], "Screen capture stopped: The X server connection closed.");
  EXPECT_EQ(logLines.back(), "Displays: 7 (1920x1080)");
}

struct MakeOutcome {
  std::shared_ptr<ScreenStreamer> streamer;
  std::optional<ScreenStreamerError> error;
};

TEST_F(ScreenStreamerTest, MakeWaitsFiveLookupsForANewDisplayThenTakesTheMainOne) {
  CaptureDisplay other{3, 0, 0, 800, 600, 60, false};
  capture.displays = [&] { return std::vector<CaptureDisplay>{other, display}; };
  auto task =
      spawn(*queue, ScreenStreamer::make(services(), 9u, 0, 0, VideoCodec::hevc, 60, queuedBytes(), onPacket()));
  // Five failed lookups 0.4 s apart take 2 s; the sixth accepts another display. It picks 7
  // although 3 is listed first.
  queue->advance(std::chrono::seconds(5));
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(task.result()->displayID(), 7u);
  EXPECT_EQ(capture.lookups, 6);
  EXPECT_EQ(logLines.front(), "No display yet (attempt 1); waiting for it to wake");
  EXPECT_EQ(logLines[4], "No display yet (attempt 5); waiting for it to wake");
}

TEST_F(ScreenStreamerTest, MakeGivesUpAfterTenLookupsAndFourSeconds) {
  for (bool isLocked : {false, true}) {
    locked = isLocked;
    // Both rounds share one capture fake, so the count has to start again.
    capture.lookups = 0;
    const TimePoint begun = queue->clock().now();
    auto task = spawn(
        *queue, ScreenStreamer::make(services(), std::nullopt, 0, 0, VideoCodec::hevc, 60, queuedBytes(), onPacket()));
    queue->advance(milliseconds(3999));
    EXPECT_FALSE(task.isDone());
    // Lookups happen at 0, 0.4 and so on up to 3.6 s, and the tenth is followed by a pause as
    // well, so the failure comes at 4.0 s.
    queue->advance(milliseconds(1));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(queue->clock().now() - begun, std::chrono::seconds(4));
    EXPECT_EQ(capture.lookups, 10);
    try {
      task.result();
      FAIL();
    } catch (const Failure<ScreenStreamerError>& failure) {
      EXPECT_EQ(failure.value(), isLocked ? ScreenStreamerError::screenLocked() : ScreenStreamerError::noDisplay());
    }
  }
}

TEST_F(ScreenStreamerTest, MakePassesTheCaptureSystemsErrorOn) {
  // An error from the lookup is not treated as a missing display: it ends `make` at once, without
  // the retries.
  capture.displays = []() -> std::vector<CaptureDisplay> { raise(CaptureError::failed("No screen access.")); };
  auto task = spawn(
      *queue, ScreenStreamer::make(services(), std::nullopt, 0, 0, VideoCodec::hevc, 60, queuedBytes(), onPacket()));
  queue->runUntilIdle();
  ASSERT_TRUE(task.isDone());
  EXPECT_THROW(task.result(), Failure<CaptureError>);
}

TEST(VideoPreferencesTest, OnlyTheExactTextsSelect) {
  MemorySettingsStore settings;
  EXPECT_EQ(preferredRateControl(settings), RateControl::lowLatency);
  // A capital letter makes the text unknown, and unknown text behaves like no setting.
  settings.set("rateControl", "Standard");
  EXPECT_EQ(preferredRateControl(settings), RateControl::lowLatency);
  settings.set("rateControl", "standard");
  EXPECT_EQ(preferredRateControl(settings), RateControl::standard);
}

TEST(VideoPreferencesTest, HevcOnlyWithAHardwareEncoderOrWhenChosen) {
  const struct Case {
    std::optional<std::string> codec;  // the "codec" setting
    bool clientSupportsHEVC;
    bool hardwareHEVC;
    VideoCodec expected;
  } cases[] = {
      {std::nullopt, true, true, VideoCodec::hevc},  {std::nullopt, true, false, VideoCodec::h264},
      {std::nullopt, false, true, VideoCodec::h264}, {"H264", true, true, VideoCodec::hevc},
      {"H264", true, false, VideoCodec::h264},       {"h264", true, true, VideoCodec::h264},
      {"hevc", true, false, VideoCodec::hevc},       {"hevc", false, true, VideoCodec::h264},
      {"HEVC", true, false, VideoCodec::h264},
  };
  for (const Case& c : cases) {
    MemorySettingsStore settings;
    if (c.codec) settings.set("codec", *c.codec);
    EXPECT_EQ(preferredCodec(settings, c.clientSupportsHEVC, c.hardwareHEVC), c.expected)
        << c.codec.value_or("(none)") << " " << c.clientSupportsHEVC << c.hardwareHEVC;
  }
}

}  // namespace
}  // namespace tarnwick
