/*
 * Checks the subnet rules of LocalNetwork and the admission, storage, interface and wording
 * behaviour of NetworkAccess. Most admission cases run against one fake machine whose interface
 * table mixes usable links with ones that must not count as local. The helpers build addresses and
 * ranges from literals, and the settings tests use an in-memory store, so nothing depends on the
 * host's real network.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Network/IPAddressText.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "RemoteCore/LocalNetwork.h"
#include "RemoteCore/NetworkAccess.h"

namespace tarnwick {
namespace {

using K = NetworkInterfaceKind;
using Bytes = std::vector<std::uint8_t>;

// Builds a table row that is up by default; a test varies only the running flag, the kind, the
// address and the mask. An empty mask stands for a link whose mask is missing.
InterfaceAddress entry(std::string name, K kind, Bytes address, Bytes mask, bool running = true) {
  InterfaceAddress a;
  a.name = std::move(name);
  a.isUp = true;
  a.isRunning = running;
  a.kind = kind;
  a.address = std::move(address);
  a.netmask = std::move(mask);
  return a;
}

// The parse result is dereferenced unchecked, so pass only valid IPv6 literals.
Bytes v6(std::string_view text) {
  const auto parsed = *IPAddressText::parseIPv6(text);
  return {parsed.begin(), parsed.end()};
}

// Keeps order and duplicates. Each text must parse, since the result is dereferenced unchecked.
std::vector<IPRange> ranges(std::initializer_list<const char*> texts) {
  std::vector<IPRange> out;
  for (const char* t : texts) out.push_back(*IPRange::parse(t));
  return out;
}

// A machine with wired, wireless and bridge links, a VPN tunnel holding a
// 10.6 address, a link that is down and one whose mask is missing.
std::unique_ptr<FakeNetworkInterfaces> machine() {
  auto interfaces = std::make_unique<FakeNetworkInterfaces>(std::vector<InterfaceAddress>{
      entry("eth0", K::wired, {192, 168, 1, 10}, {255, 255, 255, 0}),
      entry("eth0", K::wired, v6("2001:db8:1::10"), v6("ffff:ffff:ffff:ffff::")),
      entry("wlan0", K::wireless, {172, 20, 5, 9}, {255, 255, 0, 0}),
      entry("docker0", K::bridge, {172, 17, 0, 1}, {255, 255, 0, 0}),
      entry("tun0", K::other, {10, 6, 0, 2}, {255, 255, 255, 0}),
      entry("eth1", K::wired, {172, 30, 0, 1}, {255, 255, 0, 0}, /*running=*/false),
      entry("eth2", K::wired, {172, 31, 0, 1}, {}),
      entry("lo", K::loopback, {127, 0, 0, 1}, {255, 0, 0, 0}),
  });
  // This name has a kind but no address row, so it adds no subnet; it matters only when a
  // link-local peer names it as its scope.
  interfaces->setKind("tailscale0", K::other);
  return interfaces;
}

TEST(LocalNetwork, SubnetsKeepRunningLocalLinksWithMasks) {
  const auto subnets = LocalNetwork::subnets(*machine());
  std::vector<std::string> names;
  for (const auto& s : subnets) names.push_back(s.interface);
  // Table order is kept, and eth0 appears twice because it has an IPv4 and an IPv6 row. Dropped
  // are tun0 and lo for their kind, eth1 because it is not running and eth2 because it has no
  // mask.
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "eth0", "wlan0", "docker0"}));
  EXPECT_EQ(subnets[0], (LocalNetwork::Subnet{{192, 168, 1, 10}, {255, 255, 255, 0}, "eth0"}));
  EXPECT_EQ(subnets[1].address.size(), 16u);
}

TEST(LocalNetwork, SubnetContainsOnlySameFamily) {
  const LocalNetwork::Subnet s{{192, 168, 1, 10}, {255, 255, 255, 0}, "eth0"};
  EXPECT_TRUE(s.contains(Bytes{192, 168, 1, 200}));
  EXPECT_FALSE(s.contains(Bytes{192, 168, 2, 10}));
  EXPECT_FALSE(s.contains(Bytes(16, 0)));
  // A mask shorter than the address matches nothing, not even the subnet's own address.
  const LocalNetwork::Subnet broken{{192, 168, 1, 10}, {255, 255}, "eth0"};
  EXPECT_FALSE(broken.contains(Bytes{192, 168, 1, 10}));
}

TEST(NetworkAccess, AllowsLocalAndTrustedPeersOnly) {
  struct Case {
    std::optional<NetworkEndpoint> endpoint;
    std::vector<IPRange> trusted;
    bool allowed;
    const char* why;
  };
  // The port is the same for every host case, as admission depends on the address and its scope.
  auto host = [](const char* text) { return std::optional(NetworkEndpoint::host(text, 50000)); };
  const Case cases[] = {
      {std::nullopt, ranges({"0.0.0.0/8"}), false, "no endpoint"},
      {host("127.0.0.1"), {}, true, "loopback"},
      {host("127.200.1.1"), {}, true, "loopback /8"},
      {host("::1"), {}, true, "IPv6 loopback"},
      {host("::ffff:127.0.0.1"), {}, true, "mapped loopback"},
      {host("192.168.1.77"), {}, true, "wired subnet"},
      {host("::ffff:192.168.1.77"), {}, true, "mapped, wired subnet"},
      {host("192.168.2.77"), {}, false, "outside every subnet"},
      {host("172.20.200.1"), {}, true, "wireless subnet"},
      {host("172.17.0.9"), {}, true, "bridge subnet"},
      {host("2001:db8:1::99"), {}, true, "IPv6 wired subnet"},
      {host("2001:db8:2::99"), {}, false, "IPv6 outside"},
      {host("172.30.0.9"), {}, false, "interface not running"},
      {host("172.31.0.9"), {}, false, "interface without netmask"},
      {host("fe80::1%eth0"), {}, true, "link-local on wired"},
      {host("fe80::1%wlan0"), {}, true, "link-local on wireless"},
      {host("fe80::1%docker0"), {}, true, "link-local on bridge"},
      {host("fe80::1%tun0"), {}, false, "link-local on a tunnel"},
      {host("fe80::1%tailscale0"), {}, false, "link-local on a VPN"},
      {host("fe80::1"), {}, false, "link-local unscoped"},
      {host("fe80::1"), ranges({"fe80::/64"}), true, "link-local unscoped, trusted"},
      {host("fe80::1%tun0"), ranges({"fe80::/64"}), true, "link-local on a tunnel, trusted"},
      {host("10.6.0.5"), {}, false, "VPN subnet is not local"},
      {host("10.6.0.5"), ranges({"10.6.0.0/24"}), true, "VPN address trusted"},
      {host("10.6.0.5"), ranges({"10.7.0.0/24", "100.64.0.0/10"}), false, "VPN address outside trusted"},
      {host("100.100.1.2"), ranges({"10.7.0.0/24", "100.64.0.0/10"}), true, "second range"},
      {host("::ffff:10.6.0.5"), ranges({"10.6.0.0/24"}), true, "mapped peer against IPv4 range"},
      {host("::ffff:10.6.0.5"), ranges({"::ffff:10.0.0.0/104"}), false, "mapped range never matches"},
      {host("2001:db8:9::1"), ranges({"2001:db8::/32"}), true, "IPv6 trusted"},
      {host("mac.local"), ranges({"10.0.0.0/8"}), false, "host name"},
      {NetworkEndpoint(NetworkEndpoint::Service{"Mac", "_tarnwick._tcp", "local."}), ranges({"10.0.0.0/8"}), false,
       "service"},
  };
  const auto interfaces = machine();
  for (const auto& c : cases) {
    // The reason text is printed on failure and identifies the table row.
    EXPECT_EQ(NetworkAccess{c.trusted}.allows(c.endpoint, *interfaces), c.allowed) << c.why;
  }
}

TEST(NetworkAccess, WithoutInterfacesOnlyLoopbackLinkLocalAndTrustedPass) {
  FakeNetworkInterfaces none;
  // Gives eth0 a kind without adding an address, which is enough to judge the scope in
  // fe80::2%eth0.
  none.setKind("eth0", K::wired);
  const NetworkAccess access{ranges({"10.6.0.0/24"})};
  EXPECT_TRUE(access.allows(NetworkEndpoint::host("127.0.0.1", 1), none));
  EXPECT_TRUE(access.allows(NetworkEndpoint::host("fe80::2%eth0", 1), none));
  EXPECT_TRUE(access.allows(NetworkEndpoint::host("10.6.0.9", 1), none));
  EXPECT_FALSE(access.allows(NetworkEndpoint::host("192.168.1.77", 1), none));
}

// Guards two properties together: one question costs a single read of the interface table, and no
// result is carried over to the next question. Caching subnets inside the policy would break the
// second half.
TEST(NetworkAccess, ReadsTheInterfacesOncePerQuestion) {
  auto interfaces = machine();
  const NetworkAccess access;
  EXPECT_TRUE(access.allows(NetworkEndpoint::host("192.168.1.2", 1), *interfaces));
  EXPECT_EQ(interfaces->readCount(), 1);
  // A network change is seen by the next question.
  interfaces->setTable({});
  EXPECT_FALSE(access.allows(NetworkEndpoint::host("192.168.1.2", 1), *interfaces));
  EXPECT_EQ(interfaces->readCount(), 2);
}

// Covers the three outcomes: 4 bytes for plain and mapped IPv4, 16 for other IPv6, and nothing for
// a name or a service.
TEST(NetworkAccess, AddressBytes) {
  EXPECT_EQ(NetworkAccess::addressBytes(NetworkEndpoint::host("10.1.2.3", 1)), (Bytes{10, 1, 2, 3}));
  EXPECT_EQ(NetworkAccess::addressBytes(NetworkEndpoint::host("::ffff:10.1.2.3", 1)), (Bytes{10, 1, 2, 3}));
  EXPECT_EQ(NetworkAccess::addressBytes(NetworkEndpoint::host("2001:db8::1", 1)), v6("2001:db8::1"));
  EXPECT_FALSE(NetworkAccess::addressBytes(NetworkEndpoint::host("mac.local", 1)));
  EXPECT_FALSE(NetworkAccess::addressBytes(NetworkEndpoint(NetworkEndpoint::Service{"Mac", "_tarnwick._tcp", ""})));
}

TEST(NetworkAccess, StoresRangesAsTexts) {
  MemorySettingsStore settings;
  EXPECT_TRUE(NetworkAccess::loadTrustedRanges(settings).empty());

  const auto list = ranges({"10.6.0.0/24", "100.64.0.0/10", "10.6.0.0/24", "2001:db8::/32"});
  NetworkAccess::saveTrustedRanges(settings, list);
  EXPECT_EQ(settings.array("trustedNetworkRanges"),
            (SettingValue::Array{"10.6.0.0/24", "100.64.0.0/10", "10.6.0.0/24", "2001:db8::/32"}));
  EXPECT_EQ(NetworkAccess::loadTrustedRanges(settings), list);

  NetworkAccess::saveTrustedRanges(settings, {});
  // The key now holds an empty array where at the start it was absent; both load as no ranges.
  EXPECT_EQ(settings.array("trustedNetworkRanges"), SettingValue::Array{});
  EXPECT_TRUE(NetworkAccess::loadTrustedRanges(settings).empty());
}

// Separates two kinds of bad data: a text that does not parse costs only itself, while a value of
// the wrong shape costs the whole list.
TEST(NetworkAccess, LoadingDropsWhatNoLongerParses) {
  MemorySettingsStore settings;
  const SettingValue::Array stored{"junk", " 10.17.2.3/12", "10.0.0.0/7", "192.168.0.0/16"};
  settings.set("trustedNetworkRanges", stored);
  EXPECT_EQ(NetworkAccess::loadTrustedRanges(settings), ranges({"10.16.0.0/12", "192.168.0.0/16"}));
  EXPECT_EQ(settings.array("trustedNetworkRanges"), stored);  // not rewritten

  // A single text is not an array, so even a valid range in it is ignored.
  settings.set("trustedNetworkRanges", "10.0.0.0/8");
  EXPECT_TRUE(NetworkAccess::loadTrustedRanges(settings).empty());
  // The number 7 makes the array unusable, and the valid range beside it is lost too.
  settings.set("trustedNetworkRanges", SettingValue::Array{"10.0.0.0/8", 7});
  EXPECT_TRUE(NetworkAccess::loadTrustedRanges(settings).empty());
}

TEST(NetworkAccess, RestrictsInterfacesUnlessARangeIsTrusted) {
  TransportParameters p;
  p.includePeerToPeer = true;
  NetworkAccess{}.restrictInterfaces(p);
  EXPECT_EQ(p.prohibitedInterfaceKinds, (std::vector<K>{K::cellular, K::other}));
  EXPECT_FALSE(p.includePeerToPeer);

  // The same parameters are reused, so the second call must empty the list filled by the first and
  // switch peer-to-peer off again.
  p.includePeerToPeer = true;
  NetworkAccess{ranges({"10.6.0.0/24"})}.restrictInterfaces(p);
  EXPECT_TRUE(p.prohibitedInterfaceKinds.empty());
  EXPECT_FALSE(p.includePeerToPeer);
}

TEST(NetworkAccess, SummaryTexts) {
  const NetworkAccess none;
  EXPECT_EQ(none.summaryTitle(), "Local network only");
  EXPECT_EQ(none.summaryText(),
            "Only devices on the same Wi-Fi or Ethernet network can connect. Internet, VPN and Tailscale connections "
            "are blocked.");
  const NetworkAccess some{ranges({"10.6.0.0/24", "100.64.0.0/10"})};
  EXPECT_EQ(some.summaryTitle(), "Local network and trusted VPN ranges");
  EXPECT_EQ(some.summaryText(),
            "Devices on the same Wi-Fi or Ethernet network, and addresses in 10.6.0.0/24, 100.64.0.0/10, including "
            "through a VPN. Everything else is blocked.");
  // Equality compares the range lists, so separately built policies with the same ranges in the
  // same order are equal.
  EXPECT_EQ(some, NetworkAccess{ranges({"10.6.0.0/24", "100.64.0.0/10"})});
  EXPECT_NE(some, none);
}

}  // namespace
}  // namespace tarnwick
