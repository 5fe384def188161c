/*
 * Decides whether a peer may connect, and turns the trusted ranges into settings texts, transport
 * limits and user-facing wording. An admission question goes first to LocalNetwork, which judges
 * the endpoint against freshly read subnets; only a peer it turns down is reduced to raw bytes and
 * compared with the trusted ranges. Whether that list is empty also selects the interface
 * restriction and the summary wording.
 */
#include "RemoteCore/NetworkAccess.h"

#include <algorithm>

#include "RemoteCore/LocalNetwork.h"

namespace tarnwick {

std::vector<IPRange> NetworkAccess::loadTrustedRanges(const SettingsStore& settings) {
  std::vector<IPRange> ranges;
  const auto stored = settings.array(std::string(trustedRangesKey));
  if (!stored) return ranges;
  // Like a string-array read of the defaults domain: one non-text element
  // makes the whole value unusable.
  if (!std::all_of(stored->begin(), stored->end(), [](const SettingValue& v) { return v.text() != nullptr; })) {
    return ranges;
  }
  for (const auto& value : *stored) {
    if (auto range = IPRange::parse(*value.text())) ranges.push_back(std::move(*range));
  }
  return ranges;
}

void NetworkAccess::saveTrustedRanges(SettingsStore& settings, const std::vector<IPRange>& ranges) {
  SettingValue::Array texts;
  texts.reserve(ranges.size());
  for (const auto& range : ranges) texts.emplace_back(range.description());
  // An empty list is stored as an empty array; the key is not removed.
  settings.set(std::string(trustedRangesKey), std::move(texts));
}

bool NetworkAccess::allows(const std::optional<NetworkEndpoint>& endpoint, const NetworkInterfaces& interfaces) const {
  if (!endpoint) return false;
  // Local peers pass before any range is consulted, so an empty trusted list still admits them.
  if (LocalNetwork::isLocal(*endpoint, LocalNetwork::subnets(interfaces), interfaces)) return true;
  const auto bytes = addressBytes(*endpoint);
  if (!bytes) return false;
  return std::any_of(trustedRanges.begin(), trustedRanges.end(), [&](const IPRange& r) { return r.contains(*bytes); });
}

void NetworkAccess::restrictInterfaces(TransportParameters& parameters) const {
  if (trustedRanges.empty()) {
    // Assignment replaces whatever the caller had put in the list, as the clear below does.
    parameters.prohibitedInterfaceKinds = {NetworkInterfaceKind::cellular, NetworkInterfaceKind::other};
  } else {
    parameters.prohibitedInterfaceKinds.clear();
  }
  parameters.includePeerToPeer = false;
}

std::string NetworkAccess::summaryTitle() const {
  return trustedRanges.empty() ? "Local network only" : "Local network and trusted VPN ranges";
}

std::string NetworkAccess::summaryText() const {
  if (trustedRanges.empty()) {
    return "Only devices on the same Wi-Fi or Ethernet network can connect. Internet, VPN and Tailscale connections "
           "are blocked.";
  }
  std::string text = "Devices on the same Wi-Fi or Ethernet network, and addresses in ";
  for (std::size_t i = 0; i < trustedRanges.size(); ++i) {
    if (i > 0) text += ", ";
    text += trustedRanges[i].description();
  }
  text += ", including through a VPN. Everything else is blocked.";
  return text;
}

std::optional<std::vector<std::uint8_t>> NetworkAccess::addressBytes(const NetworkEndpoint& endpoint) {
  const auto* hostPort = endpoint.hostPort();
  if (!hostPort) return std::nullopt;
  if (const auto* v4 = std::get_if<NetworkEndpoint::IPv4>(&hostPort->host)) {
    return std::vector<std::uint8_t>(v4->bytes.begin(), v4->bytes.end());
  }
  const auto* v6 = std::get_if<NetworkEndpoint::IPv6>(&hostPort->host);
  if (!v6) return std::nullopt;
  const auto& b = v6->bytes;
  if (v6->isIPv4Mapped()) return std::vector<std::uint8_t>(b.begin() + 12, b.end());
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

}  // namespace tarnwick
