#pragma once
// What a client device keeps about one Mac it paired with: who the host is,
// the host's key-agreement public key, and the device's own identifier and
// private key for that host. Pairing produces it; every later connection
// derives its pre-shared key and TLS identity from it.
//
// Stored form: a JSON object with exactly the keys "hostID", "hostName",
// "hostPublicKey", "deviceID", "devicePrivateKey", in that order; the texts
// as strings, the byte fields as Base64 strings. The record holds the
// device's private key: keep it where only the client can read it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Error.h"
#include "RemoteCore/HostFeatures.h"

namespace tarnwick {

// Why a stored pairing record could not be read.
struct HostPairingCodingError {
  std::string text;
  std::string description() const { return text; }
  friend bool operator==(const HostPairingCodingError&, const HostPairingCodingError&) = default;
};

struct HostPairing {
  std::string hostID;
  std::string hostName;
  std::vector<std::uint8_t> hostPublicKey;     // raw X25519, 32 bytes
  std::string deviceID;                        // canonical upper-case UUID text
  std::vector<std::uint8_t> devicePrivateKey;  // raw X25519, 32 bytes

  std::string encode() const;
  // Throws Failure<HostPairingCodingError> for text that is not such an
  // object, a missing key or a value of the wrong kind; other keys are ignored.
  static HostPairing decode(std::string_view json);

  friend bool operator==(const HostPairing&, const HostPairing&) = default;
};

// The host as a successful connection describes it.
struct HostInfo {
  std::string name;        // the Mac's name from its welcome
  std::int64_t width = 0;  // pixels, as the welcome announced
  std::int64_t height = 0;
  HostFeatures features;  // the negotiated features of the session

  friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

}  // namespace tarnwick
