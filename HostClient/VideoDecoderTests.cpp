/*
 * Checks the decoder in two ways. RealDecoderTest runs TestVideoEncoder's output through the libav
 * backend for both codecs and both pixel formats, and judges pictures by their mean luma
 * difference from the source. VideoDecoderRules uses a scripted backend to count sessions, inject
 * statuses and hold asynchronous frames until the test delivers them. Expected exceptions become
 * comparable values through failureOf().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "HostClient/Testing/TestVideoEncoder.h"
#include "HostClient/VideoDecoder.h"
#include "Platform/VideoDecode/Fake/ScriptedVideoDecompression.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"

namespace tarnwick {
namespace {

using testing::TestPicture;
using testing::TestVideoEncoder;

// Runs f and returns the VideoDecoderError it throws; other exceptions pass through. The recorded
// failure matters when nothing is thrown, because the default error returned then equals
// needsKeyframe() and could satisfy a comparison.
template <typename F>
VideoDecoderError failureOf(F&& f) {
  try {
    f();
  } catch (const Failure<VideoDecoderError>& failure) {
    return failure.value();
  }
  ADD_FAILURE() << "no VideoDecoderError";
  return {};
}

struct Stream {
  VideoCodec codec;
  PixelFormat format;
};

class RealDecoderTest : public ::testing::TestWithParam<Stream> {
 protected:
  // A fixture member is destroyed after the test body's locals, so the backend outlives each
  // VideoDecoder that refers to it.
  LibavVideoDecompression decompression;
};

std::string streamName(const ::testing::TestParamInfo<Stream>& info) {
  // The format suffix keeps the names unique, as each codec appears twice in the list.
  return std::string(name(info.param.codec)) + (info.param.format == PixelFormat::bgra ? "_bgra" : "_nv12");
}

INSTANTIATE_TEST_SUITE_P(Codecs, RealDecoderTest,
                         ::testing::Values(Stream{VideoCodec::h264, PixelFormat::nv12VideoRange},
                                           Stream{VideoCodec::hevc, PixelFormat::nv12VideoRange},
                                           Stream{VideoCodec::h264, PixelFormat::bgra},
                                           Stream{VideoCodec::hevc, PixelFormat::bgra}),
                         streamName);

TEST_P(RealDecoderTest, DecodesEveryPacketToItsOwnPicture) {
  TestVideoEncoder encoder(GetParam().codec, 96, 64);
  VideoDecoder decoder(decompression, GetParam().format);
  for (int n = 0; n < 6; ++n) {
    const TestPicture picture = TestPicture::pattern(96, 64, n);
    // Only the first packet is a keyframe, so the other five decode correctly only if the session
    // keeps its reference pictures between calls.
    const VideoPacket packet = encoder.encode(picture, n == 0);
    ASSERT_EQ(packet.isKeyframe, n == 0);
    const ImageBuffer image = decoder.decode(packet);
    EXPECT_EQ(image.format(), GetParam().format);
    ASSERT_EQ(image.width(), 96u);
    ASSERT_EQ(image.height(), 64u);
    EXPECT_LT(picture.lumaDifference(image), 3.0) << "frame " << n;
    // Not the previous picture: the decoder neither lags nor repeats.
    if (n > 0) {
      // The two limits are far apart: one frame moves the ramp by 17 columns, about 39 luma levels
      // at this width, while coding loss has to stay below 3.
      EXPECT_GT(TestPicture::pattern(96, 64, n - 1).lumaDifference(image), 6.0) << "frame " << n;
    }
  }
}

TEST_P(RealDecoderTest, FollowsParameterSetsThatChange) {
  VideoDecoder decoder(decompression, GetParam().format);
  TestVideoEncoder small(GetParam().codec, 64, 48);
  EXPECT_EQ(decoder.decode(small.encode(TestPicture::pattern(64, 48, 0), true)).width(), 64u);
  // A new stream at another size brings other parameter sets with its keyframe.
  TestVideoEncoder large(GetParam().codec, 128, 96);
  const TestPicture picture = TestPicture::pattern(128, 96, 3);
  const ImageBuffer image = decoder.decode(large.encode(picture, true));
  EXPECT_EQ(image.width(), 128u);
  EXPECT_EQ(image.height(), 96u);
  EXPECT_LT(picture.lumaDifference(image), 3.0);
  // And the other codec.
  const VideoCodec other = GetParam().codec == VideoCodec::h264 ? VideoCodec::hevc : VideoCodec::h264;
  // Back at the first stream's size, with a different codec.
  TestVideoEncoder switched(other, 64, 48);
  const TestPicture third = TestPicture::pattern(64, 48, 9);
  EXPECT_LT(third.lumaDifference(decoder.decode(switched.encode(third, true))), 3.0);
  EXPECT_EQ(decoder.codec(), other);
}

TEST_P(RealDecoderTest, RefusesBadInputWithErrorsAndRecoversOnTheNextKeyframe) {
  TestVideoEncoder encoder(GetParam().codec, 64, 48);
  const VideoPacket key = encoder.encode(TestPicture::pattern(64, 48, 0), true);
  // Encoded right after key, so it needs that picture as its reference.
  const VideoPacket delta = encoder.encode(TestPicture::pattern(64, 48, 1));

  VideoDecoder decoder(decompression, GetParam().format);
  EXPECT_EQ(failureOf([&] { decoder.decode(delta); }), VideoDecoderError::needsKeyframe());

  VideoPacket noSets = key;
  noSets.parameterSets.clear();
  // For HEVC the cleared sets and the codec both match a new decoder's state, so it is the absent
  // session that sends this packet to makeSession().
  const VideoDecoderError empty = failureOf([&] { decoder.decode(noSets); });
  EXPECT_EQ(empty.kind, VideoDecoderError::Kind::formatDescription);
  EXPECT_NE(empty.status, 0);
  EXPECT_FALSE(decoder.hasSession());

  // Gives the decoder a session and the reference picture, so the errors below come from the
  // damaged frames and not from needsKeyframe.
  decoder.decode(key);
  const auto bytes = delta.data.toVector();
  auto withData = [&](std::vector<std::uint8_t> data) {
    VideoPacket p = delta;
    p.data = ByteBuffer(std::move(data));
    return p;
  };
  // Reads the big-endian prefix, 00 00 01 2C being 300; the first unit then ends at byte 4 +
  // firstLength.
  const std::uint32_t firstLength = (std::uint32_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  std::vector<std::uint8_t> tooLong = bytes;
  tooLong[0] = 0x7F;  // a length far past the end
  std::vector<std::uint8_t> cutPrefix(bytes.begin(), bytes.begin() + 4 + firstLength);
  cutPrefix.insert(cutPrefix.end(), {0, 0});  // half a length after the first unit
  // The last unit is now one byte shorter than its prefix says.
  std::vector<std::uint8_t> cutUnit(bytes.begin(), bytes.end() - 1);
  std::vector<std::uint8_t> zeroLength = {0, 0, 0, 0};
  const std::vector<std::vector<std::uint8_t>> truncated = {tooLong, cutPrefix, cutUnit, zeroLength, {}};
  for (const auto& data : truncated) {
    const VideoDecoderError error = failureOf([&] { decoder.decode(withData(data)); });
    EXPECT_EQ(error.kind, VideoDecoderError::Kind::decode);
    // A nonzero status sets these apart from decode(0), which means that no picture came without
    // an error being reported.
    EXPECT_NE(error.status, 0);
  }

  // Garbage in place of the slice: an error, never a crash or a picture.
  std::vector<std::uint8_t> garbage = bytes;
  // The first unit keeps its 4-byte length and two more bytes, enough for either codec's unit
  // header, so the damage starts behind them. The fill is computed, which makes each run the same.
  for (std::size_t i = 4 + 2; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
  EXPECT_EQ(failureOf([&] { decoder.decode(withData(garbage)); }).kind, VideoDecoderError::Kind::decode);

  // Damaged parameter sets fail to describe, open or decode.
  VideoPacket badSets = key;
  for (auto& set : badSets.parameterSets) {
    auto damaged = set.toVector();
    // The first two bytes stay, so each set keeps its type and only its contents are damaged.
    for (std::size_t i = 2; i < damaged.size(); ++i) damaged[i] = 0xFF;
    set = ByteBuffer(std::move(damaged));
  }
  // The stage that fails may vary, so the error's kind is not checked, only that one is thrown.
  // These sets differ from the ones in use, so the working session is dropped too.
  failureOf([&] { decoder.decode(badSets); });

  // Random damage anywhere: whatever comes out, the process survives.
  for (int round = 0; round < 200; ++round) {
    // Starts from the intact bytes, so damage does not add up over the rounds. The masks run from
    // 1 to 200, never 0, and the positions are computed, so a failing round can be repeated.
    std::vector<std::uint8_t> damaged = bytes;
    for (int k = 0; k < 4; ++k)
      damaged[(round * 7919 + k * 104729) % damaged.size()] ^= static_cast<std::uint8_t>(1 + round);
    // A picture and a VideoDecoderError are both accepted; another exception type would escape and
    // fail the test.
    try {
      decoder.decode(withData(damaged));
    } catch (const Failure<VideoDecoderError>&) {
    }
  }

  const TestPicture fresh = TestPicture::pattern(64, 48, 5);
  // The decoder now holds either the damaged sets or none, so this keyframe forces a rebuild.
  EXPECT_LT(fresh.lumaDifference(decoder.decode(encoder.encode(fresh, true))), 3.0);
}

TEST_P(RealDecoderTest, AsynchronousDecodesArriveInOrderOnTheDecoderThread) {
  TestVideoEncoder encoder(GetParam().codec, 64, 48);
  VideoDecoder decoder(decompression, GetParam().format);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<double> differences;
  std::vector<std::thread::id> threads;
  constexpr int frames = 5;
  for (int n = 0; n < frames; ++n) {
    const TestPicture picture = TestPicture::pattern(64, 48, n);
    decoder.decodeAsync(encoder.encode(picture, n == 0),
                        [&, picture](std::optional<ImageBuffer> image, std::int32_t status) {
                          std::lock_guard guard(mutex);
                          EXPECT_EQ(status, 0);
                          // A missing image counts as 255, so the vector still reaches its full
                          // size and the limit below fails instead of the wait.
                          differences.push_back(image ? picture.lumaDifference(*image) : 255);
                          threads.push_back(std::this_thread::get_id());
                          arrived.notify_all();
                        });
  }
  std::unique_lock lock(mutex);
  // The predicate also covers handlers that finished before the wait began; the timeout turns a
  // lost one into a failure instead of a hang.
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return differences.size() == frames; }));
  for (double d : differences) EXPECT_LT(d, 3.0);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST_P(RealDecoderTest, AnAsynchronouslyDecodedCorruptFrameReportsAStatusWithoutAPicture) {
  TestVideoEncoder encoder(GetParam().codec, 64, 48);
  VideoDecoder decoder(decompression, GetParam().format);
  // Decoded synchronously, so the session and the reference picture exist before the damaged frame
  // is handed over.
  decoder.decode(encoder.encode(TestPicture::pattern(64, 48, 0), true));
  VideoPacket delta = encoder.encode(TestPicture::pattern(64, 48, 1));
  auto garbage = delta.data.toVector();
  for (std::size_t i = 6; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
  delta.data = ByteBuffer(std::move(garbage));
  std::mutex mutex;
  std::condition_variable arrived;
  // Stays empty until the handler has run, which separates "not yet reported" from "reported
  // without a picture".
  std::optional<std::pair<bool, std::int32_t>> outcome;
  decoder.decodeAsync(delta, [&](std::optional<ImageBuffer> image, std::int32_t status) {
    std::lock_guard guard(mutex);
    outcome.emplace(image.has_value(), status);
    arrived.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return outcome.has_value(); }));
  EXPECT_FALSE(outcome->first);
  EXPECT_NE(outcome->second, 0);
}

// The rebuild rules, on the scripted decoder.
VideoPacket keyframe(VideoCodec codec, std::vector<std::vector<std::uint8_t>> sets) {
  VideoPacket p;
  p.codec = codec;
  p.isKeyframe = true;
  for (auto& s : sets) p.parameterSets.push_back(ByteBuffer(std::move(s)));
  // One unit of length 1 behind its prefix. It is the same for both codecs, as these tests vary
  // the sets and the codec only.
  p.data = ByteBuffer(std::vector<std::uint8_t>{0, 0, 0, 1, 0x65});
  return p;
}

TEST(VideoDecoderRules, RebuildsOnlyWhenTheParameterSetsOrCodecChange) {
  ScriptedVideoDecompression fake;
  VideoDecoder decoder(fake);
  // The first bytes are HEVC headers for types 32, 33 and 34: 0x42 >> 1 is 33.
  const VideoPacket first = keyframe(VideoCodec::hevc, {{0x40, 1}, {0x42, 1}, {0x44, 1}});
  decoder.decode(first);
  decoder.decode(first);
  EXPECT_EQ(fake.sessionsMade, 1);
  VideoPacket delta = first;
  delta.isKeyframe = false;
  delta.parameterSets.clear();
  // A delta frame's sets are not compared, so its empty list does not cause a rebuild.
  decoder.decode(delta);
  EXPECT_EQ(fake.sessionsMade, 1);

  decoder.decode(keyframe(VideoCodec::hevc, {{0x40, 1}, {0x42, 2}, {0x44, 1}}));  // one byte differs
  EXPECT_EQ(fake.sessionsMade, 2);
  decoder.decode(keyframe(VideoCodec::hevc, {{0x40, 1}, {0x42, 2}}));  // one set fewer
  EXPECT_EQ(fake.sessionsMade, 3);
  decoder.decode(keyframe(VideoCodec::h264, {{0x40, 1}, {0x42, 2}}));  // codec only
  EXPECT_EQ(fake.sessionsMade, 4);
  // Four sessions were made, and each but the last was invalidated when its successor was built.
  EXPECT_EQ(fake.invalidations, 3);
  EXPECT_EQ(fake.sessionPixelFormats.back(), PixelFormat::nv12VideoRange);

  decoder.invalidate();
  EXPECT_EQ(failureOf([&] { decoder.decode(delta); }), VideoDecoderError::needsKeyframe());
  // invalidate() cleared the stored sets and the session, so equal sets do not prevent a fifth
  // one.
  decoder.decode(keyframe(VideoCodec::h264, {{0x40, 1}, {0x42, 2}}));  // same sets as before invalidate
  EXPECT_EQ(fake.sessionsMade, 5);
}

TEST(VideoDecoderRules, ReportsEachStepsStatus) {
  ScriptedVideoDecompression fake;
  VideoDecoder decoder(fake, PixelFormat::bgra);
  const VideoPacket key = keyframe(VideoCodec::h264, {{0x67}, {0x68}});

  fake.script = {.formatStatus = -12712};
  EXPECT_EQ(failureOf([&] { decoder.decode(key); }), VideoDecoderError::formatDescription(-12712));
  fake.script = {.sessionStatus = -12913};
  // The same keyframe reaches makeSession() again because the failed attempt stored nothing.
  EXPECT_EQ(failureOf([&] { decoder.decode(key); }), VideoDecoderError::session(-12913));
  EXPECT_FALSE(decoder.hasSession());
  EXPECT_EQ(VideoDecoderError::session(-12913).description(), "session(-12913)");

  // From here on the session gets made and stays, so the later calls with this key reuse it and
  // fail, if at all, at the frame.
  fake.script = {.frameStatus = -8969};
  EXPECT_EQ(failureOf([&] { decoder.decode(key); }), VideoDecoderError::decode(-8969));
  // Here the call itself succeeds and the failure arrives through the output handler, decode()'s
  // second check.
  fake.script = {.outputStatus = -12909};
  EXPECT_EQ(failureOf([&] { decoder.decode(key); }), VideoDecoderError::decode(-12909));
  fake.script = {.deliversImage = false};
  EXPECT_EQ(failureOf([&] { decoder.decode(key); }), VideoDecoderError::decode(0));
  fake.script = {};
  EXPECT_EQ(decoder.decode(key).format(), PixelFormat::bgra);

  // Asynchronously, a refused frame throws; a failed decode reaches the handler.
  fake.script = {.frameStatus = -8969};
  EXPECT_EQ(failureOf([&] { decoder.decodeAsync(key, [](auto, auto) {}); }), VideoDecoderError::decode(-8969));
  fake.script = {.outputStatus = -12909};
  std::optional<std::int32_t> reported;
  decoder.decodeAsync(key, [&](std::optional<ImageBuffer> image, std::int32_t status) {
    EXPECT_FALSE(image);
    reported = status;
  });
  // Just one frame is pending: the refused one was never queued.
  EXPECT_EQ(fake.deliverPending(), 1u);
  EXPECT_EQ(reported, -12909);
}

TEST(VideoDecoderRules, CountsFramesInFlightPerSession) {
  ScriptedVideoDecompression fake;
  VideoDecoder decoder(fake);
  const VideoPacket key = keyframe(VideoCodec::h264, {{0x67}, {0x68}});
  decoder.decodeAsync(key, [](auto, auto) {});
  decoder.decodeAsync(key, [](auto, auto) {});
  fake.script = {.frameStatus = -8969};
  EXPECT_THROW(decoder.decodeAsync(key, [](auto, auto) {}), Failure<VideoDecoderError>);  // refused: not in flight
  // The refused call raised the count to 3 and lowered it again before throwing.
  EXPECT_EQ(decoder.framesInFlight(), 2);
  fake.script = {};
  fake.deliverPending();
  EXPECT_EQ(decoder.framesInFlight(), 0);

  decoder.decodeAsync(key, [](auto, auto) {});
  decoder.invalidate();  // its frames' handlers never run
  // The handler has not run; the count is 0 because invalidate() put a new counter in place.
  EXPECT_EQ(decoder.framesInFlight(), 0);
  decoder.decodeAsync(key, [](auto, auto) {});
  EXPECT_EQ(decoder.framesInFlight(), 1);
  decoder.decodeAsync(keyframe(VideoCodec::h264, {{0x67, 2}, {0x68}}), [](auto, auto) {});  // a new session
  // The changed set replaced the session, so the earlier frame no longer counts and the result is
  // 1, not 2.
  EXPECT_EQ(decoder.framesInFlight(), 1);
}

}  // namespace
}  // namespace tarnwick
