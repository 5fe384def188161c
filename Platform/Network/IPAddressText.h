#pragma once
// Text forms of IP addresses: strict dotted-quad IPv4 (four decimal parts,
// nothing else) and standard IPv6 notation, including an embedded IPv4 tail
// ("::ffff:10.0.0.1"). Scoped text ("fe80::1%eth0") is not an address here.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::IPAddressText {

std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text);

// "192.168.1.2".
std::string formatIPv4(std::span<const std::uint8_t, 4> bytes);
// The RFC 5952 form: lower-case groups, the longest run of two or more zero
// groups written "::", IPv4-mapped addresses with a dotted tail.
std::string formatIPv6(std::span<const std::uint8_t, 16> bytes);

}  // namespace tarnwick::IPAddressText
