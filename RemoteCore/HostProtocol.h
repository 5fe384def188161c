#pragma once
// Constants of the wire protocol shared by host and client.

#include <cstdint>
#include <string_view>

namespace tarnwick::HostProtocol {

// The protocol version this build speaks (hello, pairRequest, welcome).
inline constexpr std::uint16_t version = 3;
// The oldest peer version that is accepted.
inline constexpr std::uint16_t minimumVersion = 3;
// TCP port of the host's listener.
inline constexpr std::uint16_t port = 47800;
// DNS-SD service type under which the host advertises itself.
inline constexpr std::string_view serviceType = "_tarnwick._tcp";
// Largest frame length (type byte and fields) a receiver accepts: 32 MiB.
inline constexpr std::int64_t maxMessageSize = 33'554'432;

// A peer is compatible from the minimum version up; newer peers are accepted.
constexpr bool isCompatible(std::uint16_t peerVersion) { return peerVersion >= minimumVersion; }

}  // namespace tarnwick::HostProtocol
