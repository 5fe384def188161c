#pragma once
// The machine's local network: the subnets of its wired, wireless and
// bridge interfaces, and whether an endpoint lies on one of them. Read anew
// on every question, never cached.
//
// On Linux an interface counts as local by what it is (wired, wireless or
// bridge, from sysfs and its flags), with its name as the fallback; see
// Platform/Network/Linux/SysfsInterfaceClassifier.h. Tunnels, VPNs and other
// virtual links are never local.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Network/NetworkInterfaces.h"

namespace tarnwick::LocalNetwork {

struct Subnet {
  std::vector<std::uint8_t> address;  // one of the interface's own addresses, 4 or 16 bytes
  std::vector<std::uint8_t> mask;     // its netmask, same length
  std::string interface;              // the interface's name, such as eth0

  // Masked comparison; false unless `bytes`, `address` and `mask` have the
  // same length.
  bool contains(std::span<const std::uint8_t> bytes) const;

  friend bool operator==(const Subnet&, const Subnet&) = default;
};

// One walk of the interface address list: the entries of interfaces that
// are up, running and local, with an IPv4 or IPv6 address and a netmask, in
// walk order. Empty when the list cannot be read.
std::vector<Subnet> subnets(const NetworkInterfaces& interfaces);

// Loopback addresses are always local; IPv4-mapped IPv6 addresses are judged
// as IPv4; link-local IPv6 addresses are local only when scoped to a local
// interface; other addresses when a subnet holds them. Names and services
// are never local.
bool isLocal(const NetworkEndpoint& endpoint, const std::vector<Subnet>& subnets, const NetworkInterfaces& interfaces);

bool isLocalInterface(std::string_view name, const NetworkInterfaces& interfaces);

}  // namespace tarnwick::LocalNetwork
