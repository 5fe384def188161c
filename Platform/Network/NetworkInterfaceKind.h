#pragma once
// What kind of link a network interface is. The access policy treats wired,
// wireless and bridge links as the local network; transport parameters can
// prohibit kinds (cellular and other: tunnels, VPNs and virtual links).

#include <string_view>

namespace tarnwick {

enum class NetworkInterfaceKind {
  loopback,
  wired,     // Ethernet backed by a device, or named like one
  wireless,  // Wi-Fi
  bridge,    // a software bridge joining local links (VM and container networks)
  cellular,  // a mobile broadband modem
  other,     // tunnels, VPNs, point-to-point and other virtual links
};

constexpr bool isLocalLink(NetworkInterfaceKind kind) {
  return kind == NetworkInterfaceKind::wired || kind == NetworkInterfaceKind::wireless ||
         kind == NetworkInterfaceKind::bridge;
}

constexpr std::string_view nameOf(NetworkInterfaceKind kind) {
  switch (kind) {
    case NetworkInterfaceKind::loopback: return "loopback";
    case NetworkInterfaceKind::wired: return "wired";
    case NetworkInterfaceKind::wireless: return "wireless";
    case NetworkInterfaceKind::bridge: return "bridge";
    case NetworkInterfaceKind::cellular: return "cellular";
    case NetworkInterfaceKind::other: return "other";
  }
  return "other";
}

}  // namespace tarnwick
