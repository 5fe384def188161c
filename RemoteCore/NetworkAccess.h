#pragma once
// The admission policy: connections come from the local network or from
// address ranges the user trusts (typically a VPN's), nothing else. Also the
// interface restriction put on every transport parameter set, and the texts
// that summarise the policy. A value type; nothing is cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Network/NetworkInterfaces.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Transport/TransportParameters.h"
#include "RemoteCore/IPRange.h"

namespace tarnwick {

struct NetworkAccess {
  // The settings key: an array of texts, one range's description each.
  static constexpr std::string_view trustedRangesKey = "trustedNetworkRanges";

  std::vector<IPRange> trustedRanges;  // the user's order; duplicates kept

  // Stored order; entries that no longer parse are dropped (the store is
  // not rewritten). Absent, or not an array of texts: no ranges.
  static std::vector<IPRange> loadTrustedRanges(const SettingsStore& settings);
  static void saveTrustedRanges(SettingsStore& settings, const std::vector<IPRange>& ranges);

  // The admission decision: the local network (read now), then the trusted
  // ranges in order. No endpoint, a name or a service: refused.
  bool allows(const std::optional<NetworkEndpoint>& endpoint, const NetworkInterfaces& interfaces) const;

  // Without trusted ranges, cellular and other (tunnel, virtual) interfaces
  // are prohibited; with any, nothing is. Peer-to-peer links always off.
  void restrictInterfaces(TransportParameters& parameters) const;

  std::string summaryTitle() const;
  std::string summaryText() const;

  // 4 bytes for an IPv4 host and for an IPv4-mapped IPv6 host, 16 for any
  // other IPv6 host, nothing for a name or another endpoint form.
  static std::optional<std::vector<std::uint8_t>> addressBytes(const NetworkEndpoint& endpoint);

  friend bool operator==(const NetworkAccess&, const NetworkAccess&) = default;
};

}  // namespace tarnwick
