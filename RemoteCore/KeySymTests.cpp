/*
 * Checks the conversions to key symbols from text, from HID usages and from both together, plus
 * the range of raw scroll phase values. Each conversion test walks a table and compares through
 * raw(), which turns a missing result into a plain number.
 */
#include <gtest/gtest.h>

#include "RemoteCore/KeySym.h"
#include "RemoteCore/PointerButtons.h"

namespace tarnwick {
namespace {

// Lies above 0x0110FFFF, the largest symbol fromScalar() gives, so it cannot collide with a real
// result.
constexpr std::uint32_t none = 0xFFFFFFFF;  // marks "no symbol" in the tables

std::uint32_t raw(std::optional<KeySym> k) { return k ? k->rawValue : none; }

TEST(KeySym, FromCharacter) {
  struct Case {
    const char* utf8;
    std::uint32_t expected;
  };
  // The rows cover the edges of the Latin-1 ranges: 0x7E and 0xA0 pass, 0x7F and 0x9F do not, 0xFF
  // keeps its value and 0x100 gets the Unicode offset. U+1F600 shows the same offset beyond 16
  // bits: 0x01000000 + 0x1F600 is 0x0101F600.
  const Case cases[] = {
      {"a", 0x61},
      {"\xC3\xA9", 0xE9},
      {"\xE2\x82\xAC", 0x010020AC},
      {"\n", 0xFF0D},
      {"\r", 0xFF0D},
      {"\b", 0xFF08},
      {"\t", 0xFF09},
      {"\x1B", 0xFF1B},
      {" ", 0x20},
      {"~", 0x7E},
      {"\x7F", none},
      {"\x01", none},
      {"\xC2\x9F", none},
      {"\xC2\xA0", 0xA0},
      {"\xC3\xBF", 0xFF},
      {"\xC4\x80", 0x01000100},
      {"e\xCC\x81", none},  // e + combining acute: two scalars
      {"", none},
      {"ab", none},
      {"\xF0\x9F\x98\x80", 0x0101F600},
      {"\xC0\xAF", none},      // overlong
      {"\xED\xA0\x80", none},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(raw(KeySym::fromCharacter(c.utf8)), c.expected) << c.utf8;
}

TEST(KeySym, FromHidUsage) {
  // Both ends of each computed run are listed, with 3 and 70 just outside. 0x1000000E0 has the low
  // 32 bits of left Control, so it would find a symbol if the usage were cut to 32 bits before the
  // lookup.
  const std::pair<long long, std::uint32_t> cases[] = {
      {4, 0x61},      {29, 0x7A},     {30, 0x31},   {38, 0x39},          {39, 0x30},     {58, 0xFFBE},
      {69, 0xFFC9},   {0x28, 0xFF0D}, {0x2C, 0x20}, {0x31, 0x5C},        {0x32, none},   {0x39, 0xFFE5},
      {0x4C, 0xFFFF}, {0x52, 0xFF52}, {0x64, none}, {0xE0, 0xFFE3},      {0xE7, 0xFFEC}, {0, none},
      {3, none},      {70, none},     {-1, none},   {0x1000000E0, none},
  };
  for (auto [usage, expected] : cases) EXPECT_EQ(raw(KeySym::fromHidUsage(usage)), expected) << usage;
}

TEST(KeySym, FromHidUsageWithCharacters) {
  struct Case {
    long long usage;
    const char* text;
    bool ignoring;
    std::uint32_t expected;
  };
  // Usage 0x32 has no table entry: with its text it gives '#', and without it nothing. The Delete
  // character on usage 44 converts to nothing, so the space key's own symbol is used.
  const Case cases[] = {
      {30, "!", false, 0x21},                                   // shifted 1 types '!'
      {30, "!", true, 0x31},                                    // ignoring characters: the usage
      {0x64, "<", false, 0x3C},                                 // usage 100 counts as a character key
      {0x28, "\r", false, 0xFF0D}, {4, "ab", false, 0x61},      // two characters: from the usage
      {4, "", false, 0x61},        {0x4F, "x", false, 0xFF53},  // arrows always from the usage
      {0x32, "#", false, 0x23},                                 // non-US # types a character
      {0x32, "#", true, none},     {44, "\x7F", false, 0x20},   // the character gives nothing: fall back
  };
  for (const auto& c : cases)
    EXPECT_EQ(raw(KeySym::fromHidUsage(c.usage, c.text, c.ignoring)), c.expected) << c.usage << " " << c.text;
}

TEST(ScrollPhase, RawValues) {
  // Values 0 to 6 must convert and keep their number; 7 is the first without a phase.
  for (std::uint8_t v = 0; v <= 6; ++v) EXPECT_EQ(static_cast<std::uint8_t>(*scrollPhase(v)), v);
  EXPECT_FALSE(scrollPhase(7));
  EXPECT_FALSE(scrollPhase(255));
}

}  // namespace
}  // namespace tarnwick
