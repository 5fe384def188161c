/*
 * Decides whether an endpoint is on the local network. subnets() turns the interface list into
 * address and mask pairs, and isLocal() sorts the endpoint by address form before it consults
 * them. Link-local IPv6 takes another path, through the kind of the interface it is scoped to.
 */
#include "RemoteCore/LocalNetwork.h"

#include <algorithm>

namespace tarnwick {

namespace {

bool anyContains(const std::vector<LocalNetwork::Subnet>& subnets, std::span<const std::uint8_t> bytes) {
  return std::any_of(subnets.begin(), subnets.end(), [&](const auto& s) { return s.contains(bytes); });
}

bool isLocalIPv4(std::span<const std::uint8_t, 4> bytes, const std::vector<LocalNetwork::Subnet>& subnets) {
  // Tested before the list, so loopback needs no matching subnet.
  if (bytes[0] == 127) return true;  // 127.0.0.0/8
  return anyContains(subnets, bytes);
}

}  // namespace

bool LocalNetwork::Subnet::contains(std::span<const std::uint8_t> bytes) const {
  if (bytes.size() != address.size() || mask.size() != address.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (((bytes[i] ^ address[i]) & mask[i]) != 0) return false;
  }
  return true;
}

std::vector<LocalNetwork::Subnet> LocalNetwork::subnets(const NetworkInterfaces& interfaces) {
  std::vector<Subnet> result;
  for (auto& entry : interfaces.addresses()) {
    if (!entry.isUp || !entry.isRunning || !isLocalLink(entry.kind)) continue;
    // These two checks keep address and mask at the same length of 4 or 16 bytes. They must
    // precede the moves below, which take the entry's buffers.
    if (entry.address.size() != 4 && entry.address.size() != 16) continue;
    if (entry.netmask.size() != entry.address.size()) continue;
    result.push_back({std::move(entry.address), std::move(entry.netmask), std::move(entry.name)});
  }
  return result;
}

bool LocalNetwork::isLocal(const NetworkEndpoint& endpoint, const std::vector<Subnet>& subnets,
                           const NetworkInterfaces& interfaces) {
  const auto* hostPort = endpoint.hostPort();
  if (!hostPort) return false;
  if (const auto* v4 = std::get_if<NetworkEndpoint::IPv4>(&hostPort->host)) return isLocalIPv4(v4->bytes, subnets);
  const auto* v6 = std::get_if<NetworkEndpoint::IPv6>(&hostPort->host);
  if (!v6) return false;  // a name

  const auto& b = v6->bytes;
  static constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b == loopback) return true;
  if (v6->isIPv4Mapped()) return isLocalIPv4(std::span<const std::uint8_t, 4>(b.data() + 12, 4), subnets);
  // The top two bits of the second byte complete the ten-bit prefix, so fe80 to febf match. The
  // test comes before the subnet search because links share this prefix and an address match would
  // not tell which link is meant.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) {  // fe80::/10
    return !v6->interfaceName.empty() && isLocalInterface(v6->interfaceName, interfaces);
  }
  return anyContains(subnets, b);
}

bool LocalNetwork::isLocalInterface(std::string_view name, const NetworkInterfaces& interfaces) {
  return isLocalLink(interfaces.kind(name));
}

}  // namespace tarnwick
