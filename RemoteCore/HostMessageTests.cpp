#include <gtest/gtest.h>

#include <set>

#include "RemoteCore/HostMessage.h"

namespace tarnwick {
namespace {

ByteBuffer bytes(std::initializer_list<std::uint8_t> b) { return ByteBuffer(std::vector<std::uint8_t>(b)); }

TEST(HostMessage, TypeCodesAreDistinctAndInTheirRanges) {
  std::set<std::uint8_t> codes;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (codes.insert(std::variant_alternative_t<I, HostMessage::Kind>::typeCode), ...);
  }
  (std::make_index_sequence<std::variant_size_v<HostMessage::Kind>>{});
  EXPECT_EQ(codes.size(), 28u);
  for (std::uint8_t c : codes) EXPECT_TRUE((c >= 0x01 && c <= 0x0C) || (c >= 0x40 && c <= 0x4F)) << int(c);
  EXPECT_EQ(HostMessage(HostMessage::Goodbye{"x"}).typeCode(), 0x44);
}

TEST(HostMessage, FieldlessKindsAreDistinct) {
  const HostMessage a = HostMessage::RequestKeyframe{};
  const HostMessage b = HostMessage::CameraStopped{};
  const HostMessage c = HostMessage::RequestCameraKeyframe{};
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  EXPECT_EQ(a, HostMessage(HostMessage::RequestKeyframe{}));
}

TEST(HostMessage, EqualityComparesEveryFieldByValue) {
  VideoPacket p{VideoCodec::hevc, true, 64, 32, 5, {bytes({1, 2}), bytes({3})}, bytes({9, 9})};
  VideoPacket samePacketOtherStorage = p;
  samePacketOtherStorage.data = bytes({9, 9});
  EXPECT_EQ(HostMessage(HostMessage::Video{p}), HostMessage(HostMessage::Video{samePacketOtherStorage}));

  VideoPacket otherSet = p;
  otherSet.parameterSets[1] = bytes({4});
  EXPECT_NE(HostMessage(HostMessage::Video{p}), HostMessage(HostMessage::Video{otherSet}));
  // The same packet as camera video is another kind.
  EXPECT_NE(HostMessage(HostMessage::Video{p}), HostMessage(HostMessage::CameraVideo{p}));

  MacSetupItem item{HostFeatures::camera, "Allow the camera"};
  EXPECT_EQ(HostMessage(HostMessage::MacSetup{{item}}), HostMessage(HostMessage::MacSetup{{item}}));
  EXPECT_NE(HostMessage(HostMessage::MacSetup{{item}}), HostMessage(HostMessage::MacSetup{{item, item}}));
}

TEST(AudioPacket, FrameCount) {
  std::vector<std::uint8_t> samples(1922);
  const ByteBuffer pcm(std::move(samples));
  EXPECT_EQ((AudioPacket{AudioFormat::pcm16, 48000, 2, pcm}.frameCount()), 480);  // the odd 2 bytes do not count
  EXPECT_EQ((AudioPacket{AudioFormat::opus, 48000, 2, pcm}.frameCount()), 0);
  EXPECT_EQ((AudioPacket{AudioFormat::pcm16, 48000, 0, pcm}.frameCount()), 0);
  EXPECT_EQ((AudioPacket{AudioFormat::pcm16, 48000, -1, pcm}.frameCount()), 0);
}

TEST(VideoCodec, CaseNames) {
  EXPECT_EQ(name(VideoCodec::hevc), "hevc");
  EXPECT_EQ(name(VideoCodec::h264), "h264");
}

}  // namespace
}  // namespace tarnwick
