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
    if (created.session) created.session = std::make_unique<Session>(std::move(created.session), clock_, duration_);
    return created;
  }
  ScriptedVideoEncoderFactory scripted;

 private:
  struct Session final : VideoEncoderSession {
    Session(std::unique_ptr<VideoEncoderSession> inner, ManualClock& clock, Duration duration)
        : inner(std::move(inner)), clock(clock), duration(duration) {}
    EncoderStatus setProperty(EncoderProperty k, EncoderPropertyValue v) override { return inner->setProperty(k, v); }
    EncoderStatus prepareToEncodeFrames() override { return inner->prepareToEncodeFrames(); }
    EncoderStatus encode(const ImageBuffer& f, MediaTime t, EncodeFrameOptions o, OutputHandler h) override {
      return inner->encode(f, t, o, std::move(h));
    }
    EncoderStatus completeFrames() override {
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

struct EncoderCapacityProbeTest : ::testing::Test {
  ManualQueue utility{"utility"};
  MemorySettingsStore settings;
  std::vector<std::string> lines;

  EncoderCapacityProbe probe(VideoEncoderFactory& factory) {
    return EncoderCapacityProbe(
        settings, factory, {"Model9,1", "Debian 12 (6.1)"}, [this](std::string_view line) { lines.emplace_back(line); },
        utility.clock());
  }
};

TEST_F(EncoderCapacityProbeTest, KeyFollowsTheRateControlPreference) {
  ScriptedVideoEncoderFactory factory;
  auto p = probe(factory);
  EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-lowLatency");
  settings.set("rateControl", "Standard");
  EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-lowLatency");
  settings.set("rateControl", "standard");
  EXPECT_EQ(p.encoderCapacityKey(), "encoderMegapixelsPerSecond-Model9,1-Debian 12 (6.1)-standard");
}

TEST_F(EncoderCapacityProbeTest, MeasuresNinetyFramesAndStoresMegapixelsASecond) {
  TimedEncoderFactory factory(utility.manualClock(), std::chrono::milliseconds(500));
  auto p = probe(factory);
  p.probeEncoderCapacity(utility);
  EXPECT_TRUE(lines.empty());  // scheduled, not run
  utility.runUntilIdle();
  ASSERT_TRUE(p.cachedEncoderCapacity());
  EXPECT_DOUBLE_EQ(*p.cachedEncoderCapacity(), 373.248);
  EXPECT_EQ(lines, (std::vector<std::string>{"hevc encoder with lowLatency rate control",
                                             "Video encoder: 373 megapixels a second"}));
  ASSERT_EQ(factory.scripted.attempts.size(), 1u);
  EXPECT_EQ(factory.scripted.attempts[0].codec, EncoderCodec::hevc);
  EXPECT_EQ(factory.scripted.attempts[0].width, 1920);
  const auto& record = *factory.scripted.sessions[0];
  ASSERT_EQ(record.submissions.size(), 90u);
  EXPECT_EQ(record.submissions[89].presentationTime, (MediaTime{89, 120}));
  EXPECT_TRUE(record.invalidated);

  // With a figure stored nothing more is scheduled.
  p.probeEncoderCapacity(utility);
  EXPECT_EQ(utility.runUntilIdle(), 0u);
}

TEST_F(EncoderCapacityProbeTest, NoFigureIsStoredWithoutMeasurableTimeOrWithoutEncoder) {
  TimedEncoderFactory instant(utility.manualClock(), Duration::zero());
  auto p = probe(instant);
  p.probeEncoderCapacity(utility);
  utility.runUntilIdle();
  EXPECT_FALSE(settings.value(p.encoderCapacityKey()));

  ScriptedVideoEncoderFactory failing;
  failing.script = [](const auto&) { return encoderNoEncoder; };
  auto q = probe(failing);
  EXPECT_FALSE(q.measureEncoder());
  EXPECT_EQ(lines, std::vector<std::string>{"hevc encoder with lowLatency rate control"});
}

TEST_F(EncoderCapacityProbeTest, AValueOfAnotherKindCountsAsAbsentAndIsReplaced) {
  TimedEncoderFactory factory(utility.manualClock(), std::chrono::seconds(1));
  auto p = probe(factory);
  settings.set(p.encoderCapacityKey(), "fast");
  EXPECT_FALSE(p.cachedEncoderCapacity());
  p.probeEncoderCapacity(utility);
  utility.runUntilIdle();
  EXPECT_DOUBLE_EQ(p.cachedEncoderCapacity().value_or(0), 186.624);
}

// Answers frames from a thread of its own, as a real encoder does, and
// records how many were waiting for an answer at most.
class LaggingEncoderFactory final : public VideoEncoderFactory {
 public:
  VideoEncoderCreation createSession(const VideoEncoderSpecification&) override {
    return {encoderOK, std::make_unique<Session>(*this)};
  }
  std::mutex mutex;
  int mostWaiting = 0;
  int answered = 0;

 private:
  struct Session final : VideoEncoderSession {
    explicit Session(LaggingEncoderFactory& owner) : owner(owner), answering([this] { answer(); }) {}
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
      changed.wait(lock, [&] { return waiting.empty(); });
      return encoderOK;
    }
    void invalidate() override {
      {
        std::lock_guard lock(owner.mutex);
        stopping = true;
        changed.notify_all();
      }
      if (answering.joinable()) answering.join();
    }
    std::string encoderName() const override { return "lagging"; }
    bool isHardwareAccelerated() const override { return true; }
    void answer() {
      std::unique_lock lock(owner.mutex);
      while (true) {
        changed.wait(lock, [&] { return stopping || !waiting.empty(); });
        if (waiting.empty()) return;
        OutputHandler h = std::move(waiting.front());
        waiting.pop_front();
        ++owner.answered;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        h(encoderOK, 0, nullptr);
        lock.lock();
        changed.notify_all();
      }
    }
    LaggingEncoderFactory& owner;
    std::deque<OutputHandler> waiting;
    std::condition_variable changed;
    bool stopping = false;
    std::thread answering;
  };
};

TEST_F(EncoderCapacityProbeTest, HandsTheEncoderOnlyAFewPicturesAtOnce) {
  LaggingEncoderFactory factory;
  auto p = probe(factory);
  p.measureEncoder();
  std::lock_guard lock(factory.mutex);
  EXPECT_EQ(factory.answered, EncoderCapacityProbe::probeFrames);
  EXPECT_LE(factory.mostWaiting, EncoderCapacityProbe::probeFramesInFlight);
}

}  // namespace
}  // namespace tarnwick
