/*
 * Checks the classifier against a made-up sysfs tree in the temporary directory, and the interface
 * list against the machine the tests run on. The fixture writes one directory per link, holding
 * the attribute files and entries the classifier looks for. The classifier is then given that tree
 * as its root, so those results do not depend on the real network setup.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "Platform/Network/Linux/LinuxNetworkInterfaces.h"
#include "Platform/Network/Linux/SysfsInterfaceClassifier.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A private copy of the parts of /sys/class/net the classifier reads.
class SysfsTree : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run at the same time in separate directories.
  // Removing the directory first clears what an earlier run with the same id may have left.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tarnwick-sysfs-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The defaults describe plain Ethernet: type 1, and flags 0x1003, which have neither the
  // loopback bit 0x8 nor the point-to-point bit 0x10. A case therefore spells out only what
  // differs.
  struct Link {
    Link(std::string n, std::vector<std::string> e, std::string t = "1", std::string f = "0x1003", std::string u = "")
        : name(std::move(n)), entries(std::move(e)), type(std::move(t)), flags(std::move(f)), uevent(std::move(u)) {}
    std::string name;
    std::vector<std::string> entries;  // sub-directories such as "wireless", "bridge", "device"
    std::string type;                  // empty: no such file
    std::string flags;
    std::string uevent;
  };
  // An empty type or flags leaves that file out, which stands for an unreadable attribute. The
  // uevent file is written for every link. Entries are plain directories, which is enough because
  // the classifier only asks whether they exist.
  void add(const Link& link) {
    const auto dir = root_ / link.name;
    fs::create_directories(dir);
    if (!link.type.empty()) std::ofstream(dir / "type") << link.type << "\n";
    if (!link.flags.empty()) std::ofstream(dir / "flags") << link.flags << "\n";
    std::ofstream(dir / "uevent") << "INTERFACE=" << link.name << "\n" << link.uevent;
    for (const auto& entry : link.entries) fs::create_directories(dir / entry);
  }

  fs::path root_;
};

TEST_F(SysfsTree, ClassifiesByWhatTheLinkIs) {
  using K = NetworkInterfaceKind;
  // Link names must differ between cases because all links share one tree; a repeated name would
  // overwrite the files and merge the entries of the earlier one.
  struct Case {
    Link link;
    K expected;
  };
  // Several rows test the order of the rules. "en-tap" has a device and type 1, but its flags
  // 0x1013 contain 0x10, so it is other. "gre1" has flags 0x80 without that bit, so its type 778
  // decides. "eth-vpn" would be wired by name, yet its flags settle it first.
  const Case cases[] = {
      {{"lo", {}, "772", "0x9"}, K::loopback},
      {{"enp3s0", {"device"}}, K::wired},
      // A real card with an unusual name is still wired.
      {{"lan0", {"device"}}, K::wired},
      {{"wlp2s0", {"device", "wireless"}}, K::wireless},
      {{"wifi0", {"device", "phy80211"}}, K::wireless},
      {{"docker0", {"bridge"}}, K::bridge},
      {{"virbr0", {"bridge"}}, K::bridge},
      {{"wwan0", {"device"}, "1", "0x1003", "DEVTYPE=wwan\n"}, K::cellular},
      // Tunnels: no Ethernet type, or point-to-point, whatever their name.
      {{"tun0", {}, "65534", "0x1091"}, K::other},
      {{"tailscale0", {}, "65534", "0x11"}, K::other},
      {{"wg0", {}, "65534", "0x90"}, K::other},
      {{"eth-vpn", {}, "65534", "0x1091"}, K::other},
      {{"gre1", {}, "778", "0x80"}, K::other},
      {{"ppp0", {}, "512", "0x10d1"}, K::other},
      {{"en-tap", {"device"}, "1", "0x1013"}, K::other},
      // Virtual Ethernet without a device falls back to the name rule.
      {{"eth0", {}, "1", "0x1003"}, K::wired},
      {{"eth0.100", {}}, K::wired},
      {{"veth12ab", {}}, K::other},
      {{"tap0", {}}, K::other},
      {{"br-5f2c", {}}, K::bridge},
      // Unreadable type: the name decides.
      {{"en7", {}, "", ""}, K::wired},
      {{"vmnet1", {}, "", ""}, K::other},
  };
  for (const auto& c : cases) add(c.link);
  const SysfsInterfaceClassifier classifier(root_);
  // The name is added to the message because it tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(classifier.classify(c.link.name), c.expected) << c.link.name;
}

// The tree is still empty for the first group, so these names have no directory and their prefixes
// decide. "utun3" matches no prefix, and neither does the empty name.
TEST_F(SysfsTree, UnknownOrUnsafeNamesUseTheNameRule) {
  const SysfsInterfaceClassifier classifier(root_);
  EXPECT_EQ(classifier.classify("en0"), NetworkInterfaceKind::wired);
  EXPECT_EQ(classifier.classify("eth1"), NetworkInterfaceKind::wired);
  EXPECT_EQ(classifier.classify("wlan0"), NetworkInterfaceKind::wireless);
  EXPECT_EQ(classifier.classify("bridge100"), NetworkInterfaceKind::bridge);
  EXPECT_EQ(classifier.classify("br0"), NetworkInterfaceKind::bridge);
  EXPECT_EQ(classifier.classify("utun3"), NetworkInterfaceKind::other);
  EXPECT_EQ(classifier.classify(""), NetworkInterfaceKind::other);
  // Path-like names never leave the tree.
  add({"outside", {"device"}});
  // The directory "outside" has type 1 and a device entry, so an answer of wired would show that
  // it had been read.
  EXPECT_EQ(SysfsInterfaceClassifier(root_ / "sub").classify("../outside"), NetworkInterfaceKind::other);
  EXPECT_EQ(classifier.classify(".."), NetworkInterfaceKind::other);
}

TEST(LinuxNetworkInterfaces, ListsTheLoopbackAddress) {
  const LinuxNetworkInterfaces interfaces;
  bool found = false;
  for (const auto& entry : interfaces.addresses()) {
    ASSERT_TRUE(entry.address.size() == 4 || entry.address.size() == 16) << entry.name;
    // An empty netmask is allowed, but one that is present must belong to the same family as the
    // address.
    ASSERT_TRUE(entry.netmask.empty() || entry.netmask.size() == entry.address.size()) << entry.name;
    if (entry.address == std::vector<std::uint8_t>{127, 0, 0, 1}) {
      found = true;
      EXPECT_TRUE(entry.isUp);
      EXPECT_EQ(entry.kind, NetworkInterfaceKind::loopback);
      EXPECT_EQ(entry.netmask, (std::vector<std::uint8_t>{255, 0, 0, 0}));
    }
  }
  // With an empty list the loop body would not run at all, so this is the check that fails then.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tarnwick
