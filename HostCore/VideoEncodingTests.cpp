/*
 * Checks the encoding decisions against a scripted encoder factory that records each attempt,
 * property and session, so no real encoder is needed. Most tests walk a table of cases and build a
 * fresh factory or sample for each one, so that no state carries over. Small fakes of a block
 * buffer and a format description supply the read failures that lead to a copy, a skipped
 * parameter set or no packet. The page drawn for probing is checked pixel by pixel at places where
 * its pattern changes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "Base/Error.h"
#include "HostCore/VideoEncoding.h"
#include "Platform/Video/Fake/ScriptedVideoEncoder.h"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

// The near misses differ in case, are empty or end in a space, which shows that the text is
// compared exactly, without folding or trimming.
TEST(RateControl, RawValues) {
  EXPECT_EQ(rateControl("lowLatency"), RateControl::lowLatency);
  EXPECT_EQ(rateControl("standard"), RateControl::standard);
  for (const char* other : {"LowLatency", "Standard", "lowlatency", "", "standard "})
    EXPECT_EQ(rateControl(other), std::nullopt) << other;
  EXPECT_THAT(allRateControls, ElementsAre(RateControl::lowLatency, RateControl::standard));
  EXPECT_EQ(rawValue(RateControl::lowLatency), "lowLatency");
}

// Each case scripts the status of every attempt and states which modes must be tried, in which
// order. The two failing cases expect the status of the last attempt: -12915 followed by -12908
// must throw -12908. A refused standard request must not be tried again.
TEST(ConfiguredSession, FallsBackFromLowLatencyToStandard) {
  struct Case {
    RateControl asked;
    std::vector<EncoderStatus> statuses;  // per attempt
    std::vector<bool> lowLatencyAttempts;
    std::optional<RateControl> inUse;  // none: throws
    EncoderStatus thrown = 0;
  } cases[] = {
      {RateControl::lowLatency, {encoderOK}, {true}, RateControl::lowLatency},
      {RateControl::lowLatency, {-12915, encoderOK}, {true, false}, RateControl::standard},
      {RateControl::standard, {encoderOK}, {false}, RateControl::standard},
      {RateControl::lowLatency, {-12915, -12908}, {true, false}, std::nullopt, -12908},
      {RateControl::standard, {-12908}, {false}, std::nullopt, -12908},
  };
  for (const Case& c : cases) {
    ScriptedVideoEncoderFactory factory;
    std::size_t attempt = 0;
    // at() throws when the code makes more attempts than the case has statuses; that exception is
    // not the type caught below, so the test fails.
    factory.script = [&](const VideoEncoderSpecification&) { return c.statuses.at(attempt++); };
    std::vector<bool> lowLatency;
    try {
      auto configured =
          VideoEncoding::configuredSession(factory, VideoCodec::hevc, 2420, 1668, 120, 60'000'000, c.asked);
      // An empty `inUse` equals no mode, so a session made where a throw was expected fails here.
      EXPECT_EQ(configured.rateControl, c.inUse);
      EXPECT_TRUE(configured.session);
    } catch (const Failure<VideoEncodingError>& failure) {
      EXPECT_FALSE(c.inUse);
      EXPECT_EQ(failure.value(), VideoEncodingError::encoder(c.thrown));
    }
    // Runs after success and after a throw alike, so the recorded attempts are checked in both.
    // The fallback may change the low-latency flag but not the codec, the size or the hardware
    // preference.
    for (const auto& spec : factory.attempts) {
      lowLatency.push_back(spec.enableLowLatencyRateControl);
      EXPECT_EQ(spec.codec, EncoderCodec::hevc);
      EXPECT_EQ(spec.width, 2420);
      EXPECT_EQ(spec.height, 1668);
      EXPECT_TRUE(spec.preferHardware);
    }
    EXPECT_EQ(lowLatency, c.lowLatencyAttempts);
  }
}

// Two attempts mean that each codec was opened or refused once; four mean that both were tried
// again without low latency. In the third case HEVC opens on its second attempt while H.264 is
// refused twice, so four attempts find one encoder.
TEST(HardwareEncoders, OpensEachCodecWithHardwareOnlyAndClosesIt) {
  using Spec = VideoEncoderSpecification;
  const struct Case {
    RateControl rateControl;
    // Decides by specification and not by attempt number, so a case can refuse one codec or one
    // mode.
    std::function<EncoderStatus(const Spec&)> script;
    std::vector<VideoCodec> found;
    std::size_t attempts;
  } cases[] = {
      {RateControl::lowLatency, [](const Spec&) { return encoderOK; }, {VideoCodec::hevc, VideoCodec::h264}, 2},
      {RateControl::lowLatency, [](const Spec&) { return encoderNoEncoder; }, {}, 4},
      // Low latency refused, standard taken, as for a session.
      {RateControl::lowLatency,
       [](const Spec& s) { return s.enableLowLatencyRateControl || s.codec == EncoderCodec::h264 ? -12915 : 0; },
       {VideoCodec::hevc},
       4},
      {RateControl::standard,
       [](const Spec& s) { return s.codec == EncoderCodec::h264 ? 0 : -12908; },
       {VideoCodec::h264},
       2},
  };
  for (const Case& c : cases) {
    ScriptedVideoEncoderFactory factory;
    factory.script = c.script;
    std::vector<VideoCodec> found;
    // The order of the results counts: HEVC has to come before H.264 when both open.
    for (const auto& encoder : VideoEncoding::hardwareEncoders(factory, 1920, 1080, c.rateControl)) {
      found.push_back(encoder.codec);
      EXPECT_EQ(encoder.name, "scripted");
    }
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(factory.attempts.size(), c.attempts);
    for (const auto& spec : factory.attempts) {
      EXPECT_TRUE(spec.requireHardware);
      EXPECT_EQ(spec.width, 1920);
    }
    // Covers every session the factory recorded, so none may be left open after the survey.
    for (const auto& session : factory.sessions) EXPECT_TRUE(session->invalidated);
  }
}

// The size of the log and the map are checked together: the map alone would hide a property set
// twice, and the log size alone would hide a wrong value.
TEST(ConfiguredSession, SetsTheTenPropertiesOnceAndPrepares) {
  struct Case {
    VideoCodec codec;
    std::int64_t frameRate;
    EncoderProfile profile;
    // The frame rate times 600 seconds: 60 gives 36,000 and 120 gives 72,000.
    std::int64_t keyFrameInterval;
  } cases[] = {
      {VideoCodec::hevc, 60, EncoderProfile::hevcMainAutoLevel, 36'000},
      {VideoCodec::h264, 120, EncoderProfile::h264HighAutoLevel, 72'000},
  };
  for (const Case& c : cases) {
    ScriptedVideoEncoderFactory factory;
    auto configured =
        VideoEncoding::configuredSession(factory, c.codec, 1920, 1080, c.frameRate, 40'000'000, RateControl::standard);
    const ScriptedEncoderRecord& r = *factory.sessions.at(0);
    EXPECT_EQ(r.propertyLog.size(), 10u);
    using P = EncoderProperty;
    const std::map<P, EncoderPropertyValue> expected{
        {P::realTime, true},
        {P::allowFrameReordering, false},
        {P::profileLevel, c.profile},
        {P::averageBitRate, std::int64_t{40'000'000}},
        {P::expectedFrameRate, c.frameRate},
        {P::maxKeyFrameInterval, c.keyFrameInterval},
        {P::maxKeyFrameIntervalDuration, 600.0},
        {P::prioritizeEncodingSpeedOverQuality, true},
        {P::maximizePowerEfficiency, false},
        {P::maxFrameDelayCount, std::int64_t{0}},
    };
    EXPECT_EQ(r.properties, expected);
    EXPECT_EQ(r.prepareCalls, 1);
    EXPECT_EQ(r.specification.codec, c.codec == VideoCodec::hevc ? EncoderCodec::hevc : EncoderCodec::h264);
  }
}

// The width of 2^40 must saturate, while the height of -5 fits 32 bits and passes unchanged. The
// frame rate of 2^62 times 600 overflows, so the keyframe interval must become the largest 64-bit
// value.
TEST(ConfiguredSession, RefusedPropertiesAndHugeValuesAreNotErrors) {
  ScriptedVideoEncoderFactory factory;
  factory.refusedProperties = {EncoderProperty::realTime, EncoderProperty::maximizePowerEfficiency};
  auto configured = VideoEncoding::configuredSession(factory, VideoCodec::h264, std::int64_t{1} << 40, -5,
                                                     std::int64_t{1} << 62, 1, RateControl::standard);
  EXPECT_TRUE(configured.session);
  const ScriptedEncoderRecord& r = *factory.sessions.at(0);
  EXPECT_EQ(r.specification.width, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(r.specification.height, -5);
  EXPECT_EQ(std::get<std::int64_t>(r.properties.at(EncoderProperty::maxKeyFrameInterval)),
            std::numeric_limits<std::int64_t>::max());
  // The log also counts refused properties, so ten entries show that a refusal did not stop the
  // later settings. The refused ones are absent from `properties`.
  EXPECT_EQ(r.propertyLog.size(), 10u);
  EXPECT_FALSE(r.properties.contains(EncoderProperty::realTime));
  EXPECT_EQ(r.prepareCalls, 1);
}

// A block buffer whose pieces and failures a test chooses.
class TestBlock final : public BlockBuffer {
 public:
  // The flags are independent, so a test can have a contiguous block without a pointer, or a
  // fragmented one whose copy fails.
  TestBlock(Bytes bytes, bool contiguous, bool pointerFails = false, bool copyFails = false)
      : bytes_(std::move(bytes)), contiguous_(contiguous), pointerFails_(pointerFails), copyFails_(copyFails) {}
  std::size_t dataLength() const override { return bytes_.size(); }
  bool isRangeContiguous() const override { return contiguous_; }
  EncoderStatus dataPointer(const std::uint8_t** data) const override {
    // Leaves `data` unset, as a caller has to go by the status.
    if (pointerFails_) return -1;
    *data = bytes_.data();
    return encoderOK;
  }
  // Needs a destination of at least dataLength() bytes, which is the size blockBufferData gives
  // it.
  EncoderStatus copyDataBytes(std::span<std::uint8_t> destination) const override {
    if (copyFails_) return -1;
    std::copy(bytes_.begin(), bytes_.end(), destination.begin());
    return encoderOK;
  }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  Bytes bytes_;
  bool contiguous_, pointerFails_, copyFails_;
};

// A format description with an index that cannot be read.
class GappedFormat final : public VideoFormatDescription {
 public:
  using VideoFormatDescription::VideoFormatDescription;
  ParameterSet parameterSetAtIndex(EncoderCodec reader, std::size_t index) const override {
    ParameterSet set = VideoFormatDescription::parameterSetAtIndex(reader, index);
    // Only the status changes; the data stays in place, so the set must be skipped for its status
    // alone.
    if (index == 1) set.status = -1;
    return set;
  }
};

// Three sets with different contents, so tests can tell their number and their order.
std::shared_ptr<VideoFormatDescription> hevcFormat() {
  return std::make_shared<VideoFormatDescription>(
      EncoderCodec::hevc, 64, 64,
      std::vector<ByteBuffer>{ByteBuffer::copy(Bytes{0x40, 1}), ByteBuffer::copy(Bytes{0x42, 1}),
                              ByteBuffer::copy(Bytes{0x44, 1})});
}

// Only a bool that is true in the first entry makes a frame a non-keyframe. The integer 1 does not
// count because its type differs, and a flag in the second entry is ignored.
TEST(VideoPacketFromSample, KeyframeFlagFollowsTheFirstAttachment) {
  using Attachments = std::optional<std::vector<SampleAttachments>>;
  const char* notSync = sampleAttachmentNotSyncKey;
  struct Case {
    Attachments attachments;
    bool keyframe;
  } cases[] = {
      {std::nullopt, true},
      {std::vector<SampleAttachments>{}, true},
      {std::vector<SampleAttachments>{{}}, true},
      {std::vector<SampleAttachments>{{{notSync, true}}}, false},
      {std::vector<SampleAttachments>{{{notSync, false}}}, true},
      {std::vector<SampleAttachments>{{{notSync, std::int64_t{1}}}}, true},
      {std::vector<SampleAttachments>{{}, {{notSync, true}}}, true},  // only the first counts
  };
  for (const Case& c : cases) {
    EncodedSample sample;
    sample.dataBuffer = std::make_shared<TestBlock>(Bytes{0, 0, 0, 1, 0x26}, true);
    sample.formatDescription = hevcFormat();
    sample.attachments = c.attachments;
    auto p = VideoEncoding::packet(sample, VideoCodec::hevc, 2420, 1570, 1234);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->isKeyframe, c.keyframe);
    // Three is the number of sets in hevcFormat; a frame that is not a keyframe must carry none.
    EXPECT_EQ(p->parameterSets.size(), c.keyframe ? 3u : 0u);
    EXPECT_EQ(p->codec, VideoCodec::hevc);
    EXPECT_EQ(p->width, 2420);
    EXPECT_EQ(p->height, 1570);
    EXPECT_EQ(p->hostLatencyMicroseconds, 1234u);
    EXPECT_EQ(p->data.toVector(), (Bytes{0, 0, 0, 1, 0x26}));
  }
}

// First shows that the packet shares the block's memory and keeps it alive, then goes through the
// ways in which a sample needs a copy or gives no packet.
TEST(VideoPacketFromSample, ContiguousBytesAreNotCopiedAndBrokenSamplesGiveNone) {
  EncodedSample sample;
  auto block = std::make_shared<TestBlock>(Bytes{0, 0, 0, 2, 0x65, 0x88}, true);
  sample.dataBuffer = block;
  sample.formatDescription = hevcFormat();
  auto p = VideoEncoding::packet(sample, VideoCodec::hevc, 1, 1, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data.data(), block->data());  // the encoder's memory, kept alive by the packet
  EXPECT_EQ(p->parameterSets[0].toVector(), (Bytes{0x40, 1}));
  EXPECT_EQ(p->parameterSets[2].toVector(), (Bytes{0x44, 1}));
  // Drops the test's and the sample's references, leaving the packet as the owner that keeps the
  // bytes readable.
  block.reset();
  sample.dataBuffer.reset();
  EXPECT_EQ(p->data.toVector(), (Bytes{0, 0, 0, 2, 0x65, 0x88}));

  // A block or a format that is missing gives no packet. A fragmented block and a contiguous one
  // without a pointer both end in a copy, and only a failed copy turns that into none.
  struct Case {
    std::shared_ptr<const BlockBuffer> block;
    bool hasFormat;
    bool packet;
  } cases[] = {
      {nullptr, true, false},
      {std::make_shared<TestBlock>(Bytes{1}, true), false, false},
      {std::make_shared<TestBlock>(Bytes{1, 2}, false), true, true},                // fragmented: copied
      {std::make_shared<TestBlock>(Bytes{1, 2}, true, true), true, true},           // no pointer: copied
      {std::make_shared<TestBlock>(Bytes{1, 2}, false, false, true), true, false},  // copy fails
  };
  for (const Case& c : cases) {
    EncodedSample s;
    s.dataBuffer = c.block;
    if (c.hasFormat) s.formatDescription = hevcFormat();
    auto made = VideoEncoding::packet(s, VideoCodec::hevc, 1, 1, 0);
    EXPECT_EQ(made.has_value(), c.packet);
    if (made) {
      // Every case that yields a packet uses the bytes 1 and 2, so one expectation serves them
      // all.
      EXPECT_EQ(made->data.toVector(), (Bytes{1, 2}));
    }
  }
}

// Of three sets the middle one is unreadable, so two remain and the second result is the format's
// index 2.
TEST(VideoPacketFromSample, ParameterSetsSkipUnreadableIndicesAndUseTheCodecsReader) {
  GappedFormat gapped(EncoderCodec::h264, 1, 1,
                      {ByteBuffer::copy(Bytes{0x67}), ByteBuffer::copy(Bytes{0x68}), ByteBuffer::copy(Bytes{0x68, 2})});
  auto sets = VideoEncoding::parameterSets(gapped, VideoCodec::h264);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1].toVector(), (Bytes{0x68, 2}));
  // The format was made for H.264, so the read of index 0 fails with the HEVC reader, the count
  // becomes zero and the loop never runs.
  EXPECT_TRUE(VideoEncoding::parameterSets(gapped, VideoCodec::hevc).empty());  // the HEVC reader fails
}

// At width 1920 the side bar covers columns 0 to 383 and text begins at 384. Row 0 is above the
// ink of the first line, row 4 is its first inked row, and row 14 is just below it.
TEST(ProbeFrame, DrawsMockText) {
  auto frame = VideoEncoding::probeFrame(1920, 1080, 0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->format(), PixelFormat::nv12VideoRange);
  const ImagePlane y = frame->plane(0);
  // Steps by bytesPerRow, since rows may be longer than the picture is wide.
  auto at = [&](int row, int x) { return y.data[std::size_t(row) * y.bytesPerRow + x]; };
  for (int row : {0, 4, 500, 1079})
    for (int x : {0, 200, 383}) EXPECT_EQ(at(row, x), 200);
  for (int x = 384; x < 1920; ++x) ASSERT_EQ(at(0, x), 235) << x;
  // Column 384 is in cell 54, and 54 % 11 is 10, a gap between words. Column 385 starts a word in
  // cell 55 but is one of the pixels left out, as 31 * 385 divides by 5; the same happens again at
  // 390.
  EXPECT_EQ(at(4, 384), 235);
  EXPECT_EQ(at(4, 385), 235);
  for (int x = 386; x <= 389; ++x) EXPECT_EQ(at(4, x), 30) << x;
  EXPECT_EQ(at(4, 390), 235);
  for (int x = 384; x < 1920; ++x) ASSERT_EQ(at(14, x), 235) << x;
  const ImagePlane uv = frame->plane(1);
  // Chroma has half as many rows as the picture, 540 for 1080, and each is checked over its full
  // stride.
  for (std::size_t i = 0; i < uv.bytesPerRow * 540; ++i) ASSERT_EQ(uv.data[i], 128) << i;

  // An offset scrolls the page: row r of offset 6 is row r + 6 of offset 0.
  auto scrolled = VideoEncoding::probeFrame(1920, 1080, 6);
  const ImagePlane s = scrolled->plane(0);
  // Without scrolling, row 10 would contain ink, while row 16 lies below the ink of its line, so
  // an ignored offset would show up here.
  for (int x = 0; x < 1920; ++x) ASSERT_EQ(s.data[std::size_t(10) * s.bytesPerRow + x], at(16, x));

  EXPECT_FALSE(VideoEncoding::probeFrame(0, 1080, 0));
  EXPECT_FALSE(VideoEncoding::probeFrame(-4, 1080, 0));
  // A width of 3 gives a side bar of no columns, and the offset of -100 makes every row number
  // negative, so the page is drawn without ink.
  EXPECT_TRUE(VideoEncoding::probeFrame(3, 3, -100));  // odd sizes and negative offsets are fine
}

}  // namespace
}  // namespace tarnwick
