/*
 * Checks the type codes across all message kinds and the frame arithmetic of audio packets,
 * without encoding or decoding a message.
 */
#include <gtest/gtest.h>

#include <set>

#include "RemoteCore/HostMessage.h"

namespace tarnwick {
namespace {

TEST(HostMessage, TypeCodesAreDistinctAndInTheirRanges) {
  std::set<std::uint8_t> codes;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (codes.insert(std::variant_alternative_t<I, HostMessage::Kind>::typeCode), ...);
  }
  (std::make_index_sequence<std::variant_size_v<HostMessage::Kind>>{});
  // Two kinds sharing a code would collapse in the set and lower this number; adding a kind raises
  // it.
  EXPECT_EQ(codes.size(), 28u);
  for (std::uint8_t c : codes) EXPECT_TRUE((c >= 0x01 && c <= 0x0C) || (c >= 0x40 && c <= 0x4F)) << int(c);
  EXPECT_EQ(HostMessage(HostMessage::Goodbye{"x"}).typeCode(), 0x44);
}

TEST(AudioPacket, FrameCount) {
  std::vector<std::uint8_t> samples(1922);
  const ByteBuffer pcm(std::move(samples));
  EXPECT_EQ((AudioPacket{AudioFormat::pcm16, 48000, 2, pcm}.frameCount()), 480);  // the odd 2 bytes do not count
  // Opus size does not reveal a frame count, and channel counts below one must give zero, not a
  // division.
  EXPECT_EQ((AudioPacket{AudioFormat::opus, 48000, 2, pcm}.frameCount()), 0);
  EXPECT_EQ((AudioPacket{AudioFormat::pcm16, 48000, 0, pcm}.frameCount()), 0);
  EXPECT_EQ((AudioPacket{AudioFormat::pcm16, 48000, -1, pcm}.frameCount()), 0);
}

}  // namespace
}  // namespace tarnwick
