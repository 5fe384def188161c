#include <gtest/gtest.h>

#include "RemoteCore/Utf8Repair.h"

namespace tarnwick {
namespace {

#define R "\xEF\xBF\xBD"  // U+FFFD

TEST(Utf8Repair, ReplacesEachMaximalSubpartByOneReplacement) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // valid 2, 3, 4 bytes
      {"\xFF\xFE", R R},
      {"\x80", R},        // lone continuation byte
      {"\xC0\xAF", R R},  // overlong lead bytes are never valid
      {"\xC1\xBF", R R},
      {"\xE0\x80\xAF", R R R},        // overlong three-byte form
      {"\xED\xA0\x80", R R R},        // surrogate
      {"\xF4\x90\x80\x80", R R R R},  // above U+10FFFF
      {"\xF5\x80", R R},
      {"\xE2\x82", R},  // truncated sequence at the end: one subpart
      {"\xF0\x9F\x98", R},
      {"\xE2\x82x", R "x"},  // truncated before an ASCII byte
      {"\xE2\x82\xE2\x82\xAC", R "\xE2\x82\xAC"},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, just below the surrogates
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
      // The example of the Unicode standard's table 3-8.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repairUtf8(c.input), c.expected) << testing::PrintToString(std::string(c.input));
  }
}

}  // namespace
}  // namespace tarnwick
