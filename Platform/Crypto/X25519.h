#pragma once
// Curve25519 key agreement (X25519, RFC 7748) with raw 32-byte keys.

#include <array>
#include <cstdint>
#include <span>

#include "Platform/Crypto/SymmetricKey.h"

namespace tarnwick {

using X25519PublicKey = std::array<std::uint8_t, 32>;

class X25519PrivateKey {
 public:
  static constexpr std::size_t byteCount = 32;

  // A new key from the secure random source.
  static X25519PrivateKey generate();
  // A key from its raw representation; throws Failure<CryptoError>
  // (invalidPrivateKey) unless `raw` has 32 bytes. Every 32-byte value is a
  // valid key (X25519 clamps the scalar).
  explicit X25519PrivateKey(std::span<const std::uint8_t> raw);

  // The 32 raw private bytes, for storing the key in a secret store.
  std::span<const std::uint8_t> rawRepresentation() const& { return raw_.bytes(); }
  // A view into a temporary key would dangle.
  std::span<const std::uint8_t> rawRepresentation() const&& = delete;
  const X25519PublicKey& publicKey() const { return publicKey_; }

  // The raw X25519 shared secret with a peer's raw public key. Throws
  // Failure<CryptoError>: invalidPublicKey for a key that is not 32 bytes,
  // keyAgreementFailed when the agreement is refused (an all-zero result,
  // which a low-order public key gives).
  SymmetricKey sharedSecret(std::span<const std::uint8_t> peerPublicKey) const;

 private:
  SymmetricKey raw_;
  X25519PublicKey publicKey_{};
};

}  // namespace tarnwick
