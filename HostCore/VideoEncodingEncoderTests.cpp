// The encoder for real: probe frames through libx264 and libx265, packets
// decoded back by FFmpeg's own decoders.
#include <gtest/gtest.h>

#include <mutex>

#include "Base/Testing/CapturingLogSink.h"
#include "HostCore/VideoEncoding.h"
#include "Platform/Video/Linux/LibavTestDecoder.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"

namespace tarnwick {
namespace {

// What one codec must produce: the number of parameter sets on a keyframe and the NAL unit types
// that mark an IDR picture.
struct Case {
  VideoCodec codec;
  const char* encoder;
  std::size_t parameterSets;
  std::vector<int> idrTypes;
};

class RealEncoder : public ::testing::TestWithParam<Case> {};

// Runs the whole path for each codec: session, eight frames, packets, decoder. The log must hold
// exactly one line after creation, and it must name the encoder asked for.
TEST_P(RealEncoder, ProbeFramesBecomeDecodableLengthPrefixedPackets) {
  const Case& c = GetParam();
  std::mutex lock;
  std::vector<std::optional<VideoPacket>> packets;
  CapturingLogSink log;
  LibavVideoEncoderFactory factory({&log, {c.encoder}});
  auto [session, mode] =
      VideoEncoding::configuredSession(factory, c.codec, 640, 360, 60, 4'000'000, RateControl::lowLatency);
  EXPECT_EQ(mode, RateControl::lowLatency);
  const std::vector<std::string> logLines = log.messages();
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_NE(logLines[0].find(c.encoder), std::string::npos) << logLines[0];

  for (int i = 0; i < 8; ++i) {
    auto frame = VideoEncoding::probeFrame(640, 360, 6 * i);
    ASSERT_TRUE(frame);
    // Frame i is stamped i/60 s, and keyframes are forced at 0 and 5 so that one also falls in
    // mid-stream.
    ASSERT_EQ(session->encode(*frame, {i, 60}, {i == 0 || i == 5},
                              [&, i](EncoderStatus status, std::uint32_t, const EncodedSample* sample) {
                                ASSERT_EQ(status, encoderOK);
                                ASSERT_TRUE(sample);
                                std::lock_guard guard(lock);
                                packets.resize(std::max<std::size_t>(packets.size(), i + 1));
                                packets[i] = VideoEncoding::packet(*sample, c.codec, 640, 360, 7);
                              }),
              encoderOK);
  }
  // Waits for the outstanding callbacks, so the checks below can read packets without the lock.
  ASSERT_EQ(session->completeFrames(), encoderOK);
  session->invalidate();

  const EncoderCodec codec = c.codec == VideoCodec::hevc ? EncoderCodec::hevc : EncoderCodec::h264;
  // One decoder takes all packets in order: frames 1 to 4 depend on the parameter sets and
  // pictures that came with frame 0.
  LibavTestDecoder decoder(codec);
  ASSERT_EQ(packets.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(packets[i]) << i;
    const VideoPacket& p = *packets[i];
    EXPECT_EQ(p.isKeyframe, i == 0 || i == 5) << i;
    EXPECT_EQ(p.parameterSets.size(), p.isKeyframe ? c.parameterSets : 0u) << i;
    const std::vector<int> types = nalTypes(codec, p.data.span());
    ASSERT_FALSE(types.empty()) << i;
    const bool idr =
        std::find_first_of(types.begin(), types.end(), c.idrTypes.begin(), c.idrTypes.end()) != types.end();
    // The flag taken from the attachments must agree with the NAL units actually in the payload.
    EXPECT_EQ(idr, p.isKeyframe) << i;
    auto picture = decoder.decode(p.parameterSets, p.data);
    ASSERT_TRUE(picture) << i;
    EXPECT_EQ(picture->width, 640);
    EXPECT_EQ(picture->height, 360);
    // Row 100, column 20 lies inside the bar, which is 640 / 5 = 128 wide. The tolerance allows
    // for lossy coding.
    EXPECT_NEAR(picture->luma[100 * 640 + 20], 200, 4);  // the side bar
  }
}

// H.264 has a sequence and a picture parameter set; HEVC adds a video parameter set. The encoder
// name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Software, RealEncoder,
                         ::testing::Values(Case{VideoCodec::h264, "libx264", 2, {5}},
                                           Case{VideoCodec::hevc, "libx265", 3, {19, 20}}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.encoder); });

// Low latency is asked for, so both attempts fail before the throw.
TEST(RealEncoderCreation, NoEncoderThrowsTheLastStatus) {
  LibavVideoEncoderFactory factory({nullptr, {"no_such_encoder"}});
  try {
    VideoEncoding::configuredSession(factory, VideoCodec::h264, 64, 64, 60, 1'000'000, RateControl::lowLatency);
    FAIL() << "a session without an encoder";
  } catch (const Failure<VideoEncodingError>& failure) {
    EXPECT_NE(failure.value().status, 0);
  }
}

}  // namespace
}  // namespace tarnwick
