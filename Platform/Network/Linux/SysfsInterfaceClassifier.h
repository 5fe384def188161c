#pragma once
// Tells what kind of link a Linux network interface is from sysfs
// (/sys/class/net/<name>/), falling back to its name where sysfs does not
// say. The rule, in order:
//   1. A name that is not a plain file name, or that sysfs does not list:
//      the name rule (below).
//   2. flags has IFF_LOOPBACK, or type is 772: loopback.
//   3. flags has IFF_POINTOPOINT: other (PPP, WireGuard and similar tunnels).
//   4. wireless/ or phy80211 present: wireless.
//   5. bridge/ present: bridge.
//   6. uevent says DEVTYPE=wwan: cellular.
//   7. type readable and not 1 (ARPHRD_ETHER): other (tun, ipip, gre, sit...).
//   8. type 1 with a device/ link (a real network card): wired.
//   9. Anything else (virtual Ethernet such as veth, VLAN, tap, macvlan):
//      the name rule.
// Name rule: "bridge" or "br" prefix: bridge; "wl": wireless; "en" or
// "eth": wired; otherwise other.

#include <filesystem>
#include <string_view>

#include "Platform/Network/NetworkInterfaceKind.h"

namespace tarnwick {

class SysfsInterfaceClassifier {
 public:
  explicit SysfsInterfaceClassifier(std::filesystem::path root = "/sys/class/net") : root_(std::move(root)) {}

  NetworkInterfaceKind classify(std::string_view name) const;

  static NetworkInterfaceKind kindFromName(std::string_view name);

 private:
  std::filesystem::path root_;
};

}  // namespace tarnwick
