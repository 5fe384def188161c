#pragma once
// A remote or local endpoint as the transport reports it: a host and a port,
// where the host is a name, an IPv4 address or an IPv6 address that may be
// scoped to an interface; or an advertised DNS-SD service.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick {

class NetworkEndpoint {
 public:
  struct IPv4 {
    std::array<std::uint8_t, 4> bytes{};
    friend bool operator==(const IPv4&, const IPv4&) = default;
  };
  struct IPv6 {
    std::array<std::uint8_t, 16> bytes{};
    std::string interfaceName;  // the scope ("eth0"), empty when unscoped

    // ::ffff:a.b.c.d; its IPv4 address is the last four bytes.
    bool isIPv4Mapped() const {
      for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0) return false;
      }
      return bytes[10] == 0xFF && bytes[11] == 0xFF;
    }
    friend bool operator==(const IPv6&, const IPv6&) = default;
  };
  struct Name {
    std::string name;
    friend bool operator==(const Name&, const Name&) = default;
  };
  using Host = std::variant<Name, IPv4, IPv6>;

  struct HostPort {
    Host host;
    std::uint16_t port = 0;
    friend bool operator==(const HostPort&, const HostPort&) = default;
  };
  struct Service {
    std::string name, type, domain;
    friend bool operator==(const Service&, const Service&) = default;
  };

  NetworkEndpoint(HostPort hostPort) : value_(std::move(hostPort)) {}
  NetworkEndpoint(Service service) : value_(std::move(service)) {}

  // A literal IPv4 or IPv6 address (IPv6 optionally followed by "%" and an
  // interface name) becomes an address host; any other text a name.
  static NetworkEndpoint host(std::string_view host, std::uint16_t port);

  const HostPort* hostPort() const { return std::get_if<HostPort>(&value_); }
  const Service* service() const { return std::get_if<Service>(&value_); }

  // For logs: "192.168.1.20:47800", "[fe80::1%eth0]:47800", "mac.local:47800",
  // or the service as "name._tarnwick._tcp.local.".
  std::string description() const;

  friend bool operator==(const NetworkEndpoint&, const NetworkEndpoint&) = default;

 private:
  std::variant<HostPort, Service> value_;
};

}  // namespace tarnwick
