/*
 * Exercises the byte buffer, the writer and reader pair, and Base64 through their public calls.
 * Sharing is shown by comparing owners and addresses, bounds by ranges that end just past the data
 * or would overflow, and encodings by fixed bytes as well as round trips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Base/ByteBuffer.h"
#include "Base/ByteReader.h"
#include "Base/ByteWriter.h"

namespace tarnwick {
namespace {

TEST(ByteBuffer, SlicesShareStorageAndCheckBounds) {
  ByteBuffer whole(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
  ByteBuffer middle = whole.slice(1, 3);
  EXPECT_TRUE(middle.sharesStorageWith(whole));
  EXPECT_EQ(middle.data(), whole.data() + 1);
  EXPECT_EQ(middle, ByteBuffer::copy(std::vector<std::uint8_t>{2, 3, 4}));
  // Offset 5 is the end itself, where an empty slice is allowed; offset 6 is refused even for zero
  // bytes.
  EXPECT_TRUE(whole.slice(5, 0).empty());
  EXPECT_THROW(whole.slice(4, 2), std::out_of_range);
  EXPECT_THROW(whole.slice(6, 0), std::out_of_range);
  EXPECT_THROW(whole.slice(1, std::numeric_limits<std::size_t>::max()), std::out_of_range);
}

TEST(ByteWriterReader, BigEndianRoundTrip) {
  ByteWriter w;
  w.u8(0xAB);
  w.u16(0x1234);
  w.u32(0xDEADBEEF);
  w.u64(0x0102030405060708ULL);
  w.i16(-2);
  w.f32(1.5f);
  w.f64(-0.25);
  w.i16le(0x1234);
  const auto bytes = w.take();
  ASSERT_EQ(bytes.size(), 1u + 2 + 4 + 8 + 2 + 4 + 8 + 2);
  // The u8 fills index 0, so the u16 sits at 1 and 2, high byte first.
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[2], 0x34);
  EXPECT_EQ(bytes[bytes.size() - 2], 0x34);  // little-endian tail
  EXPECT_EQ(bytes[bytes.size() - 1], 0x12);

  ByteReader r(bytes);
  EXPECT_EQ(r.u8(), 0xAB);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.u64(), 0x0102030405060708ULL);
  EXPECT_EQ(r.i16(), -2);
  EXPECT_EQ(r.f32(), 1.5f);
  EXPECT_EQ(r.f64(), -0.25);
  EXPECT_EQ(r.i16le(), 0x1234);
  EXPECT_TRUE(r.atEnd());
  EXPECT_THROW(r.u8(), ReadPastEnd);
}

TEST(ByteReader, ShortReadThrowsWithoutMoving) {
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  ByteReader r(bytes);
  EXPECT_THROW(r.u32(), ReadPastEnd);
  // The failed u32 must not consume anything, or the u16 at the end would not see bytes 1 and 2.
  EXPECT_EQ(r.position(), 0u);
  EXPECT_THROW(r.bytes(4), ReadPastEnd);
  EXPECT_THROW(r.bytes(std::numeric_limits<std::size_t>::max()), ReadPastEnd);
  EXPECT_EQ(r.u16(), 0x0102);
}

TEST(ByteReader, SliceSharesTheSourceBuffer) {
  ByteBuffer source(std::vector<std::uint8_t>{9, 8, 7, 6});
  ByteReader r(source);
  r.skip(1);
  ByteBuffer tail = r.slice(3);
  EXPECT_TRUE(tail.sharesStorageWith(source));
  EXPECT_EQ(tail[0], 8);
}

}  // namespace
}  // namespace tarnwick

#include "Base/Base64.h"

namespace tarnwick {
namespace {

TEST(Base64, Rfc4648VectorsAndStrictDecoding) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : vectors) {
    const std::string p(plain);
    const std::vector<std::uint8_t> bytes(p.begin(), p.end());
    EXPECT_EQ(base64Encode(bytes), encoded);
    EXPECT_EQ(base64Decode(encoded), bytes);
  }
  // In order: lengths 2 and 3 are no multiple of four, "Zh==" has stray low bits, the newline
  // makes five characters, "Z===" leaves '=' in second place, "Zm=v" has '=' before a letter, and
  // '*' is outside the alphabet.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9v\n", "Z===", "Zm=v", "Zm9*"})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace tarnwick
