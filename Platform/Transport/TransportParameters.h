#pragma once
// What a connection or listener must be: TCP options, TLS options with
// external pre-shared keys, and which interfaces it may use. Plain data,
// built by the session's security rules and honoured by the transport.
//
// The transport maps it as follows on Linux (OpenSSL over sockets):
// - tls.minimumVersion/maximumVersion: SSL_CTX_set_min/max_proto_version.
// - tls.cipherSuites: the OpenSSL names of exactly these suites
//   (0xCCAC is "ECDHE-PSK-CHACHA20-POLY1305"); no certificates.
// - tls.preSharedKeys: a client offers its (only) identity and key; a
//   listener looks the client's identity up in the list. A peer whose
//   identity is not in the list, or whose key has no use left, fails the
//   handshake with a TLS error.
// - prohibitedInterfaceKinds: a connection whose local address sits on an
//   interface of a listed kind (see Platform/Network/NetworkInterfaceKind.h)
//   is refused. Loopback is never a prohibited kind here.
// - includePeerToPeer: Linux has no separate peer-to-peer link type, so
//   nothing is enabled by it; it stays false in every set we build.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Crypto/SymmetricKey.h"
#include "Platform/Network/NetworkInterfaceKind.h"
#include "Platform/Transport/KeyUseLimit.h"

namespace tarnwick {

namespace TlsVersion {
inline constexpr std::uint16_t tls12 = 0x0303;
}

namespace TlsCipherSuite {
// TLS_ECDHE_PSK_WITH_CHACHA20_POLY1305_SHA256 (RFC 7905).
inline constexpr std::uint16_t ecdhePskWithChaCha20Poly1305Sha256 = 0xCCAC;
}  // namespace TlsCipherSuite

// One external pre-shared key. The identity goes on the wire as its bytes
// (UTF-8 text), the key as its raw bytes.
struct PreSharedKey {
  std::string identity;
  SymmetricKey key;
  // Listeners: the handshakes that may still use the key; none: any number.
  std::shared_ptr<KeyUseLimit> uses = nullptr;

  friend bool operator==(const PreSharedKey&, const PreSharedKey&) = default;
};

struct TcpOptions {
  bool noDelay = false;
  int connectionTimeoutSeconds = 0;  // 0: the system's limit
  bool keepAlive = false;
  int keepAliveIdleSeconds = 0;
  int keepAliveIntervalSeconds = 0;
  int keepAliveCount = 0;

  friend bool operator==(const TcpOptions&, const TcpOptions&) = default;
};

struct TlsOptions {
  std::uint16_t minimumVersion = TlsVersion::tls12;
  std::uint16_t maximumVersion = TlsVersion::tls12;
  std::vector<std::uint16_t> cipherSuites;  // in preference order; exactly these are offered
  std::vector<PreSharedKey> preSharedKeys;  // in list order

  friend bool operator==(const TlsOptions&, const TlsOptions&) = default;
};

struct TransportParameters {
  TcpOptions tcp;
  std::optional<TlsOptions> tls;  // none: plain TCP
  std::vector<NetworkInterfaceKind> prohibitedInterfaceKinds;
  bool includePeerToPeer = false;
  bool allowLocalEndpointReuse = false;  // listeners: SO_REUSEADDR

  friend bool operator==(const TransportParameters&, const TransportParameters&) = default;
};

}  // namespace tarnwick
