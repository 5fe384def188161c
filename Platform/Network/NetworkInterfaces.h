#pragma once
// The machine's network interfaces: the interface address list (one entry
// per address, as getifaddrs gives it) and what kind of link an interface
// is. Every call reads the system anew; nothing is cached, so a change of
// networks is seen by the next question. Safe to call from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Network/NetworkInterfaceKind.h"

namespace tarnwick {

struct InterfaceAddress {
  std::string name;  // the interface's name, such as eth0 or wlan0
  bool isUp = false;
  bool isRunning = false;
  NetworkInterfaceKind kind = NetworkInterfaceKind::other;
  // Network byte order: 4 bytes (IPv4) or 16 bytes (IPv6). The netmask is
  // empty when the system gave none.
  std::vector<std::uint8_t> address;
  std::vector<std::uint8_t> netmask;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;

  // The IPv4 and IPv6 entries of the interface address list, in the
  // system's order. Empty when the list cannot be read.
  virtual std::vector<InterfaceAddress> addresses() const = 0;
  // The kind of the named interface; `other` for a name the system does not
  // know and cannot classify.
  virtual NetworkInterfaceKind kind(std::string_view name) const = 0;
};

}  // namespace tarnwick
