/*
 * Runs real encoder sessions end to end and checks what comes out. A test draws pictures with
 * textPage, submits each with a handler from Collector, waits in completeFrames() and then reads
 * the copied results on its own thread. The encoding tests feed those results in order through one
 * LibavTestDecoder, because later frames depend on earlier ones and on the parameter sets of the
 * last keyframe. The factory tests at the end check which requests and properties are refused, and
 * in which session state.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <numeric>

#include "Platform/Video/Linux/LibavTestDecoder.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"

namespace tarnwick {
namespace {

// A copy of what one handler call received, so the checks can run after the handler has returned.
// An untouched entry has status encoderOK, so hasSample is what shows that a picture arrived.
struct Output {
  EncoderStatus status = encoderOK;
  std::uint32_t flags = 0;
  bool hasSample = false;
  bool keyframe = false;
  ByteBuffer data;
  std::vector<ByteBuffer> parameterSets;
};

// Collects a session's outputs in submission order.
class Collector {
 public:
  // The handler keeps a bare pointer to this Collector and runs on the session's output thread, so
  // the Collector must be declared before the session and destroyed after it.
  VideoEncoderSession::OutputHandler handler(std::size_t index) {
    return [this, index](EncoderStatus status, std::uint32_t flags, const EncodedSample* sample) {
      Output out;
      out.status = status;
      out.flags = flags;
      out.hasSample = sample != nullptr;
      if (sample) {
        // A keyframe is recognised by a missing not-sync key in the first attachment. A sample
        // with no attachments, or an empty list, counts as not a keyframe.
        out.keyframe = sample->attachments && !sample->attachments->empty() &&
                       !sample->attachments->front().contains(sampleAttachmentNotSyncKey);
        std::vector<std::uint8_t> bytes(sample->dataBuffer->dataLength());
        sample->dataBuffer->copyDataBytes(bytes);
        out.data = ByteBuffer(std::move(bytes));
        const auto& format = *sample->formatDescription;
        // Reads sets by rising index until one is refused, so no count is needed beforehand.
        for (std::size_t i = 0;; ++i) {
          auto set = format.parameterSetAtIndex(format.codec(), i);
          if (set.status != encoderOK) break;
          out.parameterSets.push_back(ByteBuffer::copy({set.data, set.size}));
        }
      }
      // The bytes are copied before the lock is taken; it covers just the store, which can race
      // with outputs() on the test's thread.
      std::lock_guard guard(lock_);
      // Grows to fit the index, so a call that never came leaves a default entry in the middle or
      // a short vector at the end.
      if (outputs_.size() <= index) outputs_.resize(index + 1);
      outputs_[index] = std::move(out);
    };
  }
  std::vector<Output> outputs() {
    std::lock_guard guard(lock_);
    return outputs_;
  }

 private:
  std::mutex lock_;
  std::vector<Output> outputs_;
};

// A page of mock text in BGRA, scrolled by `offset` rows, with a little
// per-frame noise so that every frame costs bits.
ImageBuffer textPage(int width, int height, int offset, bool noisy) {
  ImageBuffer image = *ImageBuffer::create(PixelFormat::bgra, width, height);
  ImagePlane p = image.plane(0);
  // The seed depends on the offset alone, so equal arguments draw equal pictures. It must not be
  // zero, since the shifts and xors below would then yield zero forever.
  std::uint32_t seed = 2463534242u + offset;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = p.data + std::size_t(y) * p.bytesPerRow;
    const int r = y + offset, line = r / 18, band = r % 18;
    for (int x = 0; x < width; ++x) {
      std::uint8_t v = 235;
      if (x < width / 5)
        v = 200;
      else if (band >= 4 && band <= 13 && (x / 7 + 13 * line) % 11 <= 6 && (31 * x + 17 * line) % 5 != 0)
        v = 30;
      if (noisy) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        // Changes only the low three bits: 235 varies within 232 to 239 and 30 within 24 to 31, so
        // the text stays legible.
        v = static_cast<std::uint8_t>(v ^ (seed & 0x07));
      }
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
      row[4 * x + 3] = 255;
    }
  }
  return image;
}

// Returns null when creation fails, so callers assert on the result. Both rates are set before
// preparing because the frame rate is refused afterwards.
std::unique_ptr<VideoEncoderSession> makeSession(EncoderCodec codec, int w, int h, std::int64_t bitRate) {
  LibavVideoEncoderFactory factory({nullptr, {codec == EncoderCodec::hevc ? "libx265" : "libx264"}});
  auto created = factory.createSession({codec, w, h, true, true});
  EXPECT_EQ(created.status, encoderOK);
  if (!created.session) return nullptr;
  created.session->setProperty(EncoderProperty::averageBitRate, bitRate);
  created.session->setProperty(EncoderProperty::expectedFrameRate, std::int64_t{60});
  EXPECT_EQ(created.session->prepareToEncodeFrames(), encoderOK);
  return std::move(created.session);
}

class LibavEncoder : public ::testing::TestWithParam<EncoderCodec> {};

TEST_P(LibavEncoder, ForcedKeyframeIsAnIdrWithParameterSetsAndDecodes) {
  const EncoderCodec codec = GetParam();
  const int w = 320, h = 240;
  Collector collector;  // outlives the session's output thread
  auto session = makeSession(codec, w, h, 2'000'000);
  ASSERT_TRUE(session);
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(session->encode(textPage(w, h, i * 3, false), {i, 60}, {i == 0 || i == 4}, collector.handler(i)),
              encoderOK);
  // Handlers run on another thread, so the results are complete only after this wait.
  ASSERT_EQ(session->completeFrames(), encoderOK);
  const auto outputs = collector.outputs();
  ASSERT_EQ(outputs.size(), 6u);
  LibavTestDecoder decoder(codec);
  // The IDR slice types are 5 in H.264, and 19 and 20 in HEVC.
  const std::vector<int> idrTypes = codec == EncoderCodec::h264 ? std::vector<int>{5} : std::vector<int>{19, 20};
  for (int i = 0; i < 6; ++i) {
    const Output& out = outputs[i];
    ASSERT_TRUE(out.hasSample) << i;
    EXPECT_EQ(out.keyframe, i == 0 || i == 4) << i;
    EXPECT_EQ(out.parameterSets.size(), codec == EncoderCodec::hevc ? 3u : 2u);
    const std::vector<int> types = nalTypes(codec, out.data.span());
    ASSERT_FALSE(types.empty()) << "frame " << i << " is not length-prefixed";
    const bool hasIdr = std::find_first_of(types.begin(), types.end(), idrTypes.begin(), idrTypes.end()) != types.end();
    EXPECT_EQ(hasIdr, out.keyframe) << i;
    // Sets are passed with keyframes only, so the other frames must decode with those the decoder
    // already holds.
    auto picture = decoder.decode(out.keyframe ? out.parameterSets : std::vector<ByteBuffer>{}, out.data);
    ASSERT_TRUE(picture) << i;
    EXPECT_EQ(picture->width, w);
    // The luma index below takes rows to be w bytes apart. Column 10 lies in the 64-pixel side
    // bar, and grey 200 becomes 16 + 171 = 187, so 181 to 193 passes.
    EXPECT_EQ(picture->height, h);
    // The side bar (BGRA 200, 200, 200) comes back near its BT.601 luma.
    EXPECT_NEAR(picture->luma[std::size_t(h / 2) * w + 10], 16 + 200 * 219 / 255, 6) << i;
  }
}

TEST_P(LibavEncoder, BitRateChangeTakesEffectWhileRunning) {
  const int w = 640, h = 360;
  Collector collector;
  auto session = makeSession(GetParam(), w, h, 250'000);
  ASSERT_TRUE(session);
  const int frames = 60;
  for (int i = 0; i < frames; ++i) {
    if (i == 30) {
      ASSERT_EQ(session->setProperty(EncoderProperty::averageBitRate, std::int64_t{16'000'000}), encoderOK);
    }
    if (i == 40) {  // a small step: x265 keeps its encoder and its rate
      ASSERT_EQ(session->setProperty(EncoderProperty::averageBitRate, std::int64_t{17'000'000}), encoderOK);
    }
    ASSERT_EQ(session->encode(textPage(w, h, i, true), {i, 60}, {i == 0}, collector.handler(i)), encoderOK);
  }
  session->completeFrames();
  const auto outputs = collector.outputs();
  // Sums the half-open range [from, to). Frames 15 to 29 last a quarter second, so their limit is
  // 250,000 / 8 / 4 * 2 = 15,624 bytes, twice the nominal share.
  auto bytes = [&](int from, int to) {
    std::size_t sum = 0;
    for (int i = from; i < to; ++i) sum += outputs[i].data.size();
    return sum;
  };
  // Ten frames at 60 fps carry about 1/6 s of the rate: 5.2 KB, then 333 KB.
  // The new rate holds from the first frame submitted after the change.
  EXPECT_LT(bytes(15, 30), std::size_t{250'000 / 8 / 4 * 2});
  // Both ranges hold ten frames, so their sums compare directly; the rate itself rises 64-fold.
  EXPECT_GT(bytes(30, 40), 5 * bytes(15, 25));  // rising at once
  // The floor is 166,666 bytes, half of what ten frames carry at 16 Mbit/s.
  EXPECT_GT(bytes(45, 55), std::size_t{16'000'000 / 8 / 6 / 2});
  // x265 is reopened for the large change, so that frame is a keyframe.
  const bool reopens = GetParam() == EncoderCodec::hevc;
  // Starts at 1 because frame 0 is forced. A keyframe at 40 would mean the small step had reopened
  // the encoder.
  for (int i = 1; i < frames; ++i) EXPECT_EQ(outputs[i].keyframe, reopens && i == 30) << i;
  // The stream decodes across the change, with each keyframe's own sets.
  LibavTestDecoder decoder(GetParam());
  for (int i = 0; i < frames; ++i)
    EXPECT_TRUE(
        decoder.decode(outputs[i].keyframe ? outputs[i].parameterSets : std::vector<ByteBuffer>{}, outputs[i].data))
        << i;
}

TEST(LibavEncoderFactory, SoftwareOnlyWhenHardwareIsNotPreferredAndRejectsBadSizes) {
  Collector collector;
  LibavVideoEncoderFactory factory;
  auto created = factory.createSession({EncoderCodec::h264, 64, 64, false, false});
  ASSERT_EQ(created.status, encoderOK);
  EXPECT_EQ(created.session->encoderName(), "libx264");
  EXPECT_FALSE(created.session->isHardwareAccelerated());
  EXPECT_NE(factory.createSession({EncoderCodec::h264, 0, 64, false, false}).status, encoderOK);
  // Frames of another size are refused at submission.
  EXPECT_NE(created.session->encode(textPage(32, 32, 0, false), {0, 60}, {}, collector.handler(0)), encoderOK);
  // The next frame has the right size, so its refusal can only come from the invalidation.
  created.session->invalidate();
  EXPECT_EQ(created.session->encode(textPage(64, 64, 0, false), {0, 60}, {}, collector.handler(0)),
            encoderInvalidSession);
}

TEST(LibavEncoderFactory, HardwareOnlyNeverFallsBackToSoftware) {
  // Only software encoders are named here, so a request that requires hardware has nothing to fall
  // back on.
  LibavVideoEncoderFactory factory({nullptr, {"libx264", "libx265"}});
  for (const EncoderCodec codec : {EncoderCodec::h264, EncoderCodec::hevc}) {
    const auto created = factory.createSession({codec, 64, 64, true, false, true});
    EXPECT_NE(created.status, encoderOK);
    EXPECT_FALSE(created.session);
  }
}

TEST(LibavEncoderFactory, PropertiesOutsideTheLowLatencyTuningAreRefused) {
  // The factory is a temporary destroyed at the end of this statement, so the session has to work
  // without it.
  auto session = LibavVideoEncoderFactory().createSession({EncoderCodec::h264, 64, 64, false, true}).session;
  ASSERT_TRUE(session);
  EXPECT_EQ(session->setProperty(EncoderProperty::realTime, true), encoderOK);
  EXPECT_EQ(session->setProperty(EncoderProperty::allowFrameReordering, true), encoderPropertyNotSupported);
  EXPECT_EQ(session->setProperty(EncoderProperty::profileLevel, EncoderProfile::h264HighAutoLevel), encoderOK);
  // The profile must belong to the session's codec, here H.264.
  EXPECT_EQ(session->setProperty(EncoderProperty::profileLevel, EncoderProfile::hevcMainAutoLevel),
            encoderPropertyNotSupported);
  EXPECT_EQ(session->setProperty(EncoderProperty::maxFrameDelayCount, std::int64_t{0}), encoderOK);
  // A supported key with an unusable value gets a different status from an unsupported key.
  EXPECT_EQ(session->setProperty(EncoderProperty::averageBitRate, std::int64_t{-1}), encoderInvalidArgument);
  EXPECT_EQ(session->prepareToEncodeFrames(), encoderOK);
  // Once prepared, the frame rate is fixed while the bit rate can still change.
  EXPECT_EQ(session->setProperty(EncoderProperty::expectedFrameRate, std::int64_t{30}), encoderPropertyNotSupported);
  EXPECT_EQ(session->setProperty(EncoderProperty::averageBitRate, std::int64_t{1'000'000}), encoderOK);
}

INSTANTIATE_TEST_SUITE_P(Software, LibavEncoder, ::testing::Values(EncoderCodec::h264, EncoderCodec::hevc),
                         [](const ::testing::TestParamInfo<EncoderCodec>& p) {
                           // The suffix becomes part of the test name, which may hold only
                           // letters, digits and underscores.
                           return p.param == EncoderCodec::h264 ? "x264" : "x265";
                         });

}  // namespace
}  // namespace tarnwick
