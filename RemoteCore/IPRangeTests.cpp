/*
 * Pins down which texts IPRange::parse() accepts, how it normalizes them, and how ranges compare
 * and match. A table drives the parser through description(), so parsing and formatting are
 * checked together; the other tests look at the bytes, equality and contains().
 */
#include <gtest/gtest.h>

#include "RemoteCore/IPRange.h"

namespace tarnwick {
namespace {

TEST(IPRange, ParsesAsTabled) {
  struct Case {
    const char* text;
    const char* description;  // nullptr: no range
  };
  const Case cases[] = {
      {" 192.168.1.77/24 ", "192.168.1.0/24"},
      {"\t192.168.1.77/24\u00A0\u3000", "192.168.1.0/24"},
      {"\u2003 10.0.0.0/8\u202F", "10.0.0.0/8"},
      {"10.6.0.0", "10.6.0.0/32"},
      {"2001:db8::1", "2001:db8::1/128"},
      {"2001:DB8:0:0::1/64", "2001:db8::/64"},
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.0.0.0/7", nullptr},
      {"10.0.0.0/33", nullptr},
      {"2001:db8::/32", "2001:db8::/32"},
      {"2001:db8::/31", nullptr},
      {"2001:db8::/129", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0//8", nullptr},
      {"10.0.0.0/8/", nullptr},
      {"10.0.0.0/ 8", nullptr},
      {"10.0.0.0 /8", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.", nullptr},
      {"1.2.3.4.5", nullptr},
      {"256.0.0.0/8", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"/8", nullptr},
      {"10.0.0.0/8\n", nullptr},
      {"\n10.0.0.0/8", nullptr},
      {"10.0.0.0\r", nullptr},
      {"10.0.0.0/+8", "10.0.0.0/8"},
      {"10.0.0.0/08", "10.0.0.0/8"},
      {"10.0.0.0/-8", nullptr},
      {"10.0.0.0/-0", nullptr},
      {"10.0.0.0/+", nullptr},
      {"10.0.0.0/8a", nullptr},
      {"10.0.0.0/0x8", nullptr},
      {"10.0.0.0/99999999999999999999", nullptr},
      {"10.17.2.3/12", "10.16.0.0/12"},
      {"10.17.2.3/31", "10.17.2.2/31"},
      {"::ffff:10.0.0.0/104", "::ffff:10.0.0.0/104"},
      {"::/32", "::/32"},
      {"fe80::1%eth0/64", nullptr},
      {"mac.local", nullptr},
      {"10.0.0.0/8\xC2", nullptr},      // a broken UTF-8 tail is not trimmed
      {"\300\24010.0.0.0/8", nullptr},  // nor an overlong blank (C0 A0)
      {"10.0.0.0/8\xE0\x80\xA0", nullptr},
  };
  for (const auto& c : cases) {
    const auto range = IPRange::parse(c.text);
    if (!c.description) {
      // The message is built only when the expectation fails, and then the range holds a value.
      EXPECT_FALSE(range) << '"' << c.text << "\" gave " << range->description();
      continue;
    }
    // An assertion rather than an expectation, because the next lines dereference the range. A
    // failure here ends the test, leaving later rows unchecked.
    ASSERT_TRUE(range) << '"' << c.text << '"';
    EXPECT_EQ(range->description(), c.description) << c.text;
    // The text form parses back to an equal range.
    EXPECT_EQ(IPRange::parse(range->description()), range) << c.text;
  }
}

TEST(IPRange, AddressBytesAndEquality) {
  const auto v4 = IPRange::parse("10.17.2.3/12");
  EXPECT_EQ(v4->address(), (std::vector<std::uint8_t>{10, 16, 0, 0}));
  EXPECT_EQ(v4->prefixLength(), 12);
  const auto mapped = IPRange::parse("::ffff:10.0.0.0/104");
  // An IPv4-mapped address keeps its 16-byte form and is not folded into IPv4.
  EXPECT_EQ(mapped->address().size(), 16u);
  EXPECT_EQ(IPRange::parse("10.16.0.0/12"), v4);
  // The bytes are equal here, as 16 survives a 13-bit mask too, so the prefix length alone makes
  // the difference.
  EXPECT_NE(IPRange::parse("10.16.0.0/13"), v4);
  // Both name a single host, but 4 bytes never equal 16.
  EXPECT_NE(IPRange::parse("10.16.0.0/32"), IPRange::parse("::ffff:10.16.0.0/128"));
}

TEST(IPRange, ContainsByPrefix) {
  const auto range = *IPRange::parse("10.16.0.0/12");
  EXPECT_TRUE(range.contains(std::vector<std::uint8_t>{10, 16, 0, 0}));
  EXPECT_TRUE(range.contains(std::vector<std::uint8_t>{10, 31, 255, 255}));
  EXPECT_FALSE(range.contains(std::vector<std::uint8_t>{10, 32, 0, 0}));
  EXPECT_FALSE(range.contains(std::vector<std::uint8_t>{10, 15, 255, 255}));
  // A wrong length gives false instead of a comparison of the bytes that exist.
  EXPECT_FALSE(range.contains(std::vector<std::uint8_t>{10, 16, 0}));
  std::vector<std::uint8_t> v6(16, 0);
  EXPECT_FALSE(range.contains(v6));

  // Without a prefix the range is one address, so a change in the last byte must fall outside.
  const auto single = *IPRange::parse("2001:db8::1");
  std::vector<std::uint8_t> address = single.address();
  EXPECT_TRUE(single.contains(address));
  address[15] = 2;
  EXPECT_FALSE(single.contains(address));
}

}  // namespace
}  // namespace tarnwick
