/*
 * Checks the probe's settings key, its search for encoders, the measurement and what gets stored,
 * with fake encoders and settings in memory. Where a figure is expected, TimedEncoderFactory moves
 * the manual clock that the probe reads, so the numbers are exact. Work posted to the manual queue
 * waits until a test runs it. The last test instead uses an encoder with a real thread, to see how
 * many pictures wait at once.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Base/ManualQueue.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Video/Fake/ScriptedVideoEncoder.h"
#include "TarnwickHost/Streaming/EncoderCapacityProbe.h"

namespace tarnwick {
namespace {

// Sessions whose completeFrames() takes `duration` of the manual clock.
class TimedEncoderFactory final : public VideoEncoderFactory {
 public:
  TimedEncoderFactory(ManualClock& clock, Duration duration) : clock_(clock), duration_(duration) {}
  VideoEncoderCreation createSession(const VideoEncoderSpecification& specification) override {
    VideoEncoderCreation created = scripted.createSession(specification);
    // A refused session stays null and is passed on with its status; only a real one is wrapped.
    if (created.session) created.session = std::make_unique<Session>(std::move(created.session), clock_, duration_);
    return created;
  }
  // Public so that tests can set its script and read the attempts and sessions it recorded.
  ScriptedVideoEncoderFactory scripted;

 private:
  struct Session final : VideoEncoderSession {
    // In the initialiser, the inner in brackets is the parameter, which hides the member of the
    // same name.
    Session(std::unique_ptr<VideoEncoderSession> inner, ManualClock& clock, Duration duration)
        : inner(std::move(inner)), clock(clock), duration(duration) {}
    EncoderStatus setProperty(EncoderProperty k, EncoderPropertyValue v) override { return inner->setProperty(k, v); }
    EncoderStatus prepareToEncodeFrames() override { return inner->prepareToEncodeFrames(); }
    EncoderStatus encode(const ImageBuffer& f, MediaTime t, EncodeFrameOptions o, OutputHandler h) override {
      return inner->encode(f, t, o, std::move(h));
    }
    EncoderStatus completeFrames() override {
      // The elapsed time the probe sees is exactly this duration, however many frames were
      // encoded.
      clock.advance(duration);
      return inner->completeFrames();
    }
    void invalidate() override { inner->invalidate(); }
    std::string encoderName() const override { return inner->encoderName(); }
    bool isHardwareAccelerated() const override { return true; }
    std::unique_ptr<VideoEncoderSession> inner;
    ManualClock& clock;
    Duration duration;
  };
  ManualClock& clock_;
  Duration duration_;
};

// A machine without hardware encoders: only software ones open.
EncoderStatus softwareOnly(const VideoEncoderSpecification& specification) {
  // The search demands hardware and finds nothing, while the measurement does not demand it and
  // still gets a session.
  return specification.requireHardware ? encoderNoEncoder : encoderOK;
}

// Shared by the tests: the queue supplies the probe's clock, and lines collects what the probe
// logs.
struct EncoderCapacityProbeTest : ::testing::Test {
  ManualQueue utility{"utility"};
  MemorySettingsStore settings;
  std::vector<std::string> lines;

  EncoderCapacityProbe probe(VideoEncoderFactory& factory) {
    // The probe holds an atomic and can be neither copied nor moved. Returning the temporary
    // directly builds it in the caller's variable.
    return EncoderCapacityProbe(
        settings, factory, {"Model9,1", "Debian 12 (6.1)"}, [this](std::string_view line) { lines.emplace_back(line); },
        utility.clock());
  }
};

TEST_F(EncoderCapacityProbeTest, KeyFollowsTheRateControlPreferenceAndTheSessionsCodec) {
  ScriptedVideoEncoderFactory factory;
  auto p = probe(factory);
  // Until the hardware is known sessions use H.264.
  EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-lowLatency-h264");
  // Setting values are case-sensitive: "Standard" is not recognised, and the key keeps lowLatency.
  settings.set("rateControl", "Standard");
  EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-lowLatency-h264");
  settings.set("rateControl", "standard");
  EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-standard-h264");
  // The setting alone is enough for HEVC, although no hardware encoder has been looked for yet.
  settings.set("codec", "hevc");
  EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-standard-hevc");
  settings.remove("codec");
  p.findHardwareEncoders();  // the scripted encoders count as hardware
  EXPECT_TRUE(p.hardwareHEVC());
  EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-standard-hevc");
  // The setting also wins the other way, over the hardware HEVC encoder just found.
  settings.set("codec", "h264");
  EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-standard-h264");
}

TEST_F(EncoderCapacityProbeTest, FindsTheHardwareEncodersAndLogsThem) {
  const struct Case {
    std::function<EncoderStatus(const VideoEncoderSpecification&)> script;
    bool hardwareHEVC;
    std::string line;
  } cases[] = {
      {softwareOnly, false, "Hardware video encoders: none; sessions use h264"},
      {[](const auto&) { return encoderOK; }, true, "Hardware video encoders: scripted, scripted; sessions use hevc"},
      {[](const VideoEncoderSpecification& s) { return s.codec == EncoderCodec::h264 ? encoderOK : encoderNoEncoder; },
       false, "Hardware video encoders: scripted; sessions use h264"},
  };
  for (const Case& c : cases) {
    // A new factory for each case, so that the attempts and sessions checked below belong to this
    // case alone.
    ScriptedVideoEncoderFactory factory;
    factory.script = c.script;
    lines.clear();
    auto p = probe(factory);
    const auto found = p.findHardwareEncoders();
    EXPECT_EQ(p.hardwareHEVC(), c.hardwareHEVC);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    for (const auto& attempt : factory.attempts) EXPECT_TRUE(attempt.requireHardware);
    // The search opens sessions only to see whether they work, and must close each of them again.
    for (const auto& session : factory.sessions) EXPECT_TRUE(session->invalidated);
    // One entry for each session that opened: two when both codecs open, as in the second case.
    EXPECT_EQ(found.size(), factory.sessions.size());
  }
}

TEST_F(EncoderCapacityProbeTest, MeasuresNinetyFramesOfTheSessionsEncoderAndStoresMegapixelsASecond) {
  const struct Case {
    std::function<EncoderStatus(const VideoEncoderSpecification&)> script;
    EncoderCodec measured;
    std::string codec;
  } cases[] = {
      {softwareOnly, EncoderCodec::h264, "h264"},
      {[](const auto&) { return encoderOK; }, EncoderCodec::hevc, "hevc"},
  };
  // The settings carry over between the cases. The second still measures, because its key ends in
  // hevc and the first stored its figure under h264.
  for (const Case& c : cases) {
    lines.clear();
    TimedEncoderFactory factory(utility.manualClock(), std::chrono::milliseconds(500));
    factory.scripted.script = c.script;
    auto p = probe(factory);
    p.probeEncoderCapacity(utility);
    EXPECT_TRUE(lines.empty());  // scheduled, not run
    utility.runUntilIdle();
    ASSERT_TRUE(p.cachedEncoderCapacity());
    // 1920 x 1080 x 90 is 186,624,000 pixels; divided by 0.5 seconds and a million that is
    // 373.248.
    EXPECT_DOUBLE_EQ(*p.cachedEncoderCapacity(), 373.248);
    EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-lowLatency-" + c.codec);
    // The list of hardware encoders, the encoder being measured, and the figure.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], c.codec + " encoder with lowLatency rate control");
    EXPECT_EQ(lines[2], "Video encoder: 373 megapixels a second");
    // The measurement opens its session after the search, so the last attempt is the measured one.
    const auto& measuring = factory.scripted.attempts.back();
    EXPECT_EQ(measuring.codec, c.measured);
    EXPECT_EQ(measuring.width, 1920);
    EXPECT_FALSE(measuring.requireHardware);
    const auto& record = *factory.scripted.sessions.back();
    ASSERT_EQ(record.submissions.size(), 90u);
    // Frames count from 0, so the 90th is shown at 89/120 of a second.
    EXPECT_EQ(record.submissions[89].presentationTime, (MediaTime{89, 120}));
    EXPECT_TRUE(record.invalidated);

    // With a figure stored the next start-up finds the encoders again but
    // measures nothing.
    const std::size_t sessions = factory.scripted.sessions.size();
    p.probeEncoderCapacity(utility);
    // Exactly one task ran: the search and the decision not to measure happen in the same one.
    EXPECT_EQ(utility.runUntilIdle(), 1u);
    for (std::size_t i = sessions; i < factory.scripted.sessions.size(); ++i)
      EXPECT_TRUE(factory.scripted.sessions[i]->submissions.empty());
    // A measurement would have ended with an attempt that does not require hardware.
    EXPECT_TRUE(factory.scripted.attempts.back().requireHardware);
  }
}

TEST_F(EncoderCapacityProbeTest, AFigureOfAnotherCodecIsNotRead) {
  ScriptedVideoEncoderFactory factory;
  factory.script = softwareOnly;
  auto p = probe(factory);
  // What an earlier version stored for software HEVC.
  settings.set("encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-lowLatency", 220.0);
  settings.set("encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-lowLatency-hevc", 230.0);
  p.findHardwareEncoders();
  // Sessions use H.264 here, so neither the key without a codec nor the one ending in hevc
  // matches.
  EXPECT_FALSE(p.cachedEncoderCapacity());
}

TEST_F(EncoderCapacityProbeTest, NoFigureIsStoredWithoutMeasurableTimeOrWithoutEncoder) {
  // With a duration of zero the clock reads the same before and after the frames, which gives no
  // figure.
  TimedEncoderFactory instant(utility.manualClock(), Duration::zero());
  auto p = probe(instant);
  p.probeEncoderCapacity(utility);
  utility.runUntilIdle();
  // Asks for a value of any kind, so nothing at all may have been written under the key.
  EXPECT_FALSE(settings.value(p.encoderCapacityKey()));

  ScriptedVideoEncoderFactory failing;
  failing.script = [](const auto&) { return encoderNoEncoder; };
  lines.clear();
  auto q = probe(failing);
  // Called directly, without the search, so the search's log line cannot appear either.
  EXPECT_FALSE(q.measureEncoder());
  EXPECT_TRUE(lines.empty());  // no encoder, no encoder line
}

TEST_F(EncoderCapacityProbeTest, AValueOfAnotherKindCountsAsAbsentAndIsReplaced) {
  TimedEncoderFactory factory(utility.manualClock(), std::chrono::seconds(1));
  factory.scripted.script = softwareOnly;
  auto p = probe(factory);
  settings.set(p.encoderCapacityKey(), "fast");
  EXPECT_FALSE(p.cachedEncoderCapacity());
  p.probeEncoderCapacity(utility);
  utility.runUntilIdle();
  // The same 186,624,000 pixels in one second. If nothing was stored, value_or(0) makes the check
  // fail instead of reading an empty optional.
  EXPECT_DOUBLE_EQ(p.cachedEncoderCapacity().value_or(0), 186.624);
}

// Answers frames from a thread of its own, as a real encoder does, and
// records how many were waiting for an answer at most.
class LaggingEncoderFactory final : public VideoEncoderFactory {
 public:
  VideoEncoderCreation createSession(const VideoEncoderSpecification&) override {
    return {encoderOK, std::make_unique<Session>(*this)};
  }
  // Guards the two counts below and also each session's queue and stop flag.
  std::mutex mutex;
  int mostWaiting = 0;
  int answered = 0;

 private:
  struct Session final : VideoEncoderSession {
    explicit Session(LaggingEncoderFactory& owner) : owner(owner), answering([this] { answer(); }) {}
    // A std::thread destroyed while still joinable ends the program, so the thread is always
    // stopped and joined first. After an earlier invalidate() the join is skipped.
    ~Session() override { invalidate(); }
    EncoderStatus setProperty(EncoderProperty, EncoderPropertyValue) override { return encoderOK; }
    EncoderStatus prepareToEncodeFrames() override { return encoderOK; }
    EncoderStatus encode(const ImageBuffer&, MediaTime, EncodeFrameOptions, OutputHandler h) override {
      std::lock_guard lock(owner.mutex);
      waiting.push_back(std::move(h));
      owner.mostWaiting = std::max(owner.mostWaiting, int(waiting.size()));
      changed.notify_all();
      return encoderOK;
    }
    EncoderStatus completeFrames() override {
      std::unique_lock lock(owner.mutex);
      // Waits on the condition that answer() signals after each handler has run.
      changed.wait(lock, [&] { return waiting.empty(); });
      return encoderOK;
    }
    void invalidate() override {
      {
        std::lock_guard lock(owner.mutex);
        stopping = true;
        changed.notify_all();
      }
      // Joined with the mutex released, because the thread needs it to see the stop flag and leave
      // its loop.
      if (answering.joinable()) answering.join();
    }
    std::string encoderName() const override { return "lagging"; }
    bool isHardwareAccelerated() const override { return true; }
    void answer() {
      std::unique_lock lock(owner.mutex);
      while (true) {
        changed.wait(lock, [&] { return stopping || !waiting.empty(); });
        // Reached with an empty queue only when stopping. Frames still queued at that moment are
        // answered first, so none is dropped.
        if (waiting.empty()) return;
        OutputHandler h = std::move(waiting.front());
        waiting.pop_front();
        ++owner.answered;
        // Released while the answer is under way, so that encode() can queue further pictures
        // meanwhile.
        lock.unlock();
        // The delay lets the probe get ahead of the answers, so that its limit comes into play.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // No sample is passed, which is fine for the probe: its handler only counts.
        h(encoderOK, 0, nullptr);
        lock.lock();
        changed.notify_all();
      }
    }
    LaggingEncoderFactory& owner;
    std::deque<OutputHandler> waiting;
    std::condition_variable changed;
    bool stopping = false;
    // Declared last because the thread starts in the constructor and uses the members above at
    // once.
    std::thread answering;
  };
};

TEST_F(EncoderCapacityProbeTest, HandsTheEncoderOnlyAFewPicturesAtOnce) {
  LaggingEncoderFactory factory;
  auto p = probe(factory);
  // Nothing moves the manual clock here, so there is no figure to check; only the factory's counts
  // matter.
  p.measureEncoder();
  std::lock_guard lock(factory.mutex);
  // The encoder is drained and its thread joined before measureEncoder() returns, so the count is
  // final.
  EXPECT_EQ(factory.answered, EncoderCapacityProbe::probeFrames);
  EXPECT_LE(factory.mostWaiting, EncoderCapacityProbe::probeFramesInFlight);
}

}  // namespace
}  // namespace tarnwick
