/*
 * Checks the address parser and formatter directly, then endpoints built on them. The endpoint
 * tests look at both the stored host alternative and the text from description().
 */
#include <gtest/gtest.h>

#include "Platform/Network/IPAddressText.h"
#include "Platform/Network/NetworkEndpoint.h"

namespace tarnwick {
namespace {

TEST(IPAddressText, ParsesOnlyStandardNotation) {
  EXPECT_EQ(IPAddressText::parseIPv4("192.168.1.7"), (std::array<std::uint8_t, 4>{192, 168, 1, 7}));
  for (const char* bad : {"1.2.3", "1.2.3.4.", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "0x1.2.3.4", "", "1.2.3.4/8"}) {
    EXPECT_FALSE(IPAddressText::parseIPv4(bad)) << bad;
  }
  // The length 9 covers seven address characters, the NUL and the "x". Without it the view would
  // end at the NUL and hold a valid address.
  EXPECT_FALSE(IPAddressText::parseIPv4(std::string_view("1.2.3.4\0x", 9)));
  const auto mapped = IPAddressText::parseIPv6("::ffff:10.0.0.1");
  ASSERT_TRUE(mapped);
  EXPECT_EQ((*mapped)[10], 0xff);
  EXPECT_EQ((*mapped)[15], 1);
  for (const char* bad : {"fe80::1%eth0", "1::2::3", "12345::", ":", ""})
    EXPECT_FALSE(IPAddressText::parseIPv6(bad)) << bad;
}

TEST(IPAddressText, FormatsIPv6Compressed) {
  // Each text is already in its shortest form and must survive a round trip.
  // "2001:db8:0:1:1:1:1:1" keeps its single zero group, and "2001:db8::1:0:0:1" has two equal
  // runs, of which the first is compressed.
  for (const char* text : {"2001:db8::1", "::1", "::", "fe80::1:2", "2001:db8:0:1:1:1:1:1", "2001:db8::1:0:0:1",
                           "::ffff:10.0.0.1", "1::"}) {
    EXPECT_EQ(IPAddressText::formatIPv6(*IPAddressText::parseIPv6(text)), text);
  }
  EXPECT_EQ(IPAddressText::formatIPv6(*IPAddressText::parseIPv6("2001:DB8:0:0:0:0:0:ABCD")), "2001:db8::abcd");
}

TEST(NetworkEndpoint, HostTextBecomesAddressOrName) {
  const auto v4 = NetworkEndpoint::host("10.0.0.2", 47800);
  ASSERT_TRUE(v4.hostPort());
  EXPECT_EQ(std::get<NetworkEndpoint::IPv4>(v4.hostPort()->host).bytes, (std::array<std::uint8_t, 4>{10, 0, 0, 2}));
  EXPECT_EQ(v4.description(), "10.0.0.2:47800");

  const auto scoped = NetworkEndpoint::host("fe80::1%eth0", 5);
  EXPECT_EQ(std::get<NetworkEndpoint::IPv6>(scoped.hostPort()->host).interfaceName, "eth0");
  EXPECT_EQ(scoped.description(), "[fe80::1%eth0]:5");
  EXPECT_EQ(NetworkEndpoint::host("::1", 1).description(), "[::1]:1");

  const auto named = NetworkEndpoint::host("mac.local", 47800);
  EXPECT_EQ(std::get<NetworkEndpoint::Name>(named.hostPort()->host).name, "mac.local");
  EXPECT_EQ(named.description(), "mac.local:47800");

  // The domain is left empty, so the description must supply "local.".
  const NetworkEndpoint service(NetworkEndpoint::Service{"Studio", "_tarnwick._tcp", ""});
  EXPECT_FALSE(service.hostPort());
  EXPECT_EQ(service.description(), "Studio._tarnwick._tcp.local.");
}

}  // namespace
}  // namespace tarnwick
