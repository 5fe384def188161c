/*
 * Checks NAL unit splitting, reframing and classification on short hand-written byte strings,
 * including input that is cut off or has no start code.
 */
#include <gtest/gtest.h>

#include "Platform/Video/Linux/NalUnits.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Spans have no equality operator, so units are copied into vectors that can be compared.
std::vector<Bytes> copies(const std::vector<nal::Unit>& units) {
  std::vector<Bytes> out;
  for (auto u : units) out.emplace_back(u.begin(), u.end());
  return out;
}

TEST(NalUnits, SplitsAnnexBWithLongAndShortStartCodes) {
  // Start codes of four, three and four bytes. The third one's extra zero must not stick to the
  // 0x68 unit, while the lone zero inside the last unit must survive.
  const Bytes stream{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 0, 9};
  EXPECT_EQ(copies(nal::splitAnnexB(stream)), (std::vector<Bytes>{{0x67, 1, 2}, {0x68, 3}, {0x65, 0, 9}}));
  EXPECT_TRUE(nal::splitAnnexB(Bytes{1, 2, 3}).empty());
  EXPECT_EQ(nal::lengthPrefixed(stream), (Bytes{0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 3, 0x65, 0, 9}));
}

TEST(NalUnits, SplitsLengthPrefixedAndRejectsOverruns) {
  // The second length is zero and yields an empty unit. Below, a length of 5 with one byte left
  // and a three-byte prefix both fail.
  EXPECT_EQ(copies(*nal::splitLengthPrefixed(Bytes{0, 0, 0, 1, 0x67, 0, 0, 0, 0})), (std::vector<Bytes>{{0x67}, {}}));
  EXPECT_FALSE(nal::splitLengthPrefixed(Bytes{0, 0, 0, 5, 0x67}));
  EXPECT_FALSE(nal::splitLengthPrefixed(Bytes{0, 0, 1}));
}

TEST(NalUnits, KnowsParameterSets) {
  struct Case {
    EncoderCodec codec;
    std::uint8_t header;
    bool isSet;
  } cases[] = {
      {EncoderCodec::h264, 0x67, true},  {EncoderCodec::h264, 0x68, true},  {EncoderCodec::h264, 0x65, false},
      {EncoderCodec::h264, 0x06, false}, {EncoderCodec::hevc, 0x40, true},  {EncoderCodec::hevc, 0x42, true},
      {EncoderCodec::hevc, 0x44, true},  {EncoderCodec::hevc, 0x4E, false}, {EncoderCodec::hevc, 0x28, false},
  };
  // The HEVC misses lie outside 32 to 34: 0x4E is type 39 and 0x28 is type 20.
  for (const Case& c : cases) {
    const Bytes unit{c.header, 1};
    EXPECT_EQ(nal::isParameterSet(c.codec, unit), c.isSet) << int(c.header);
  }
}

}  // namespace
}  // namespace tarnwick
