/*
 * Builds endpoints from host text and writes them back as text for logs. The parser and formatter
 * in IPAddressText do the address work; the scope after "%" is split off and put back here.
 */
#include "Platform/Network/NetworkEndpoint.h"

#include "Platform/Network/IPAddressText.h"

namespace tarnwick {

// IPv4 is tried on the whole text and IPv6 on the part before the first "%". "fe80::1%eth0" gives
// the address fe80::1 with scope "eth0". If neither parses, the full text, "%" included, becomes
// the name.
NetworkEndpoint NetworkEndpoint::host(std::string_view host, std::uint16_t port) {
  HostPort result;
  result.port = port;
  const auto percent = host.find('%');
  if (auto v4 = IPAddressText::parseIPv4(host)) {
    result.host.emplace<IPv4>().bytes = *v4;
  } else if (auto v6 = IPAddressText::parseIPv6(host.substr(0, percent))) {
    auto& address = result.host.emplace<IPv6>();
    address.bytes = *v6;
    if (percent != std::string_view::npos) address.interfaceName = host.substr(percent + 1);
  } else {
    result.host.emplace<Name>().name = host;
  }
  return result;
}

std::string NetworkEndpoint::description() const {
  if (const auto* s = service()) {
    std::string text = s->name + "." + s->type + ".";
    text += s->domain.empty() ? "local." : s->domain;
    return text;
  }
  // The variant holds either a service or a host and port, so hostPort() is not null here.
  const auto& hp = *hostPort();
  std::string host;
  if (const auto* name = std::get_if<Name>(&hp.host)) {
    host = name->name;
  } else if (const auto* v4 = std::get_if<IPv4>(&hp.host)) {
    host = IPAddressText::formatIPv4(v4->bytes);
  } else {
    const auto& v6 = std::get<IPv6>(hp.host);
    // The brackets separate the address's own colons from the port: ::1 with port 1 becomes
    // "[::1]:1".
    host = '[';
    host += IPAddressText::formatIPv6(v6.bytes);
    if (!v6.interfaceName.empty()) {
      host += '%';
      host += v6.interfaceName;
    }
    host += ']';
  }
  host += ':';
  host += std::to_string(hp.port);
  return host;
}

}  // namespace tarnwick
