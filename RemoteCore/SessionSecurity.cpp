/*
 * Derives symmetric keys from a pairing code or an X25519 agreement, packs them with their
 * identities into TLS pre-shared-key transport parameters, and computes and checks the HMAC proof.
 * Nothing is remembered between calls: callers keep the keys and pass them back in. Client and
 * listener sets both pass through parameters(), so their TCP, TLS and interface options cannot
 * drift apart.
 */
#include "RemoteCore/SessionSecurity.h"

#include <cstdio>

#include "Platform/Crypto/Hkdf.h"
#include "Platform/Crypto/SecureRandom.h"
#include "RemoteCore/NetworkAccess.h"

namespace tarnwick {

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

static_assert(SessionSecurity::pairingLabel.size() == 19);
static_assert(SessionSecurity::proofLabel.size() == 20);
static_assert(SessionSecurity::deviceIdentityPrefix.size() == 19);
static_assert(SessionSecurity::deviceKeySalt.size() == 25);
static_assert(SessionSecurity::placeholderIdentity.size() == 16);

// Exactly the values that print as six digits, 0 to 999999; a larger bound would let seven-digit
// codes through.
constexpr std::uint32_t pairingCodeCount = 1'000'000;

}  // namespace

std::string SessionSecurity::newPairingCode() { return pairingCode(SecureRandom::uniform(pairingCodeCount)); }

std::string SessionSecurity::pairingCode(std::uint32_t value) {
  // Room for any 32-bit value, ten digits at most, and the terminator. The 06 is a minimum width:
  // 42 gives "000042", but 1000000 would give seven digits.
  char text[16];
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value));
  return text;
}

SymmetricKey SessionSecurity::pairingKey(std::string_view code) {
  auto mac = HmacSha256::authenticationCode(bytesOf(code), bytesOf(pairingLabel));
  SymmetricKey key(mac);
  // Must follow the construction of the key, which reads this array. Unlike a plain memset,
  // explicit_bzero is not optimised away as a dead store.
  explicit_bzero(mac.data(), mac.size());
  return key;
}

std::string SessionSecurity::deviceIdentity(std::string_view deviceID) {
  std::string identity(deviceIdentityPrefix);
  identity += deviceID;
  return identity;
}

SymmetricKey SessionSecurity::deviceKey(const X25519PrivateKey& ownPrivateKey,
                                        std::span<const std::uint8_t> peerPublicKey, std::string_view hostID,
                                        std::string_view deviceID) {
  const SymmetricKey shared = ownPrivateKey.sharedSecret(peerPublicKey);
  std::string info(hostID);
  // The separator keeps hostID "ab" with deviceID "c" apart from "a" with "bc".
  info += '|';
  info += deviceID;
  auto derived =
      HkdfSha256::deriveKey(shared.bytes(), bytesOf(deviceKeySalt), bytesOf(info), SymmetricKey::byteCount256);
  SymmetricKey key(derived);
  explicit_bzero(derived.data(), derived.size());
  return key;
}

Sha256Digest SessionSecurity::proof(const SymmetricKey& key, std::span<const std::uint8_t> data) {
  return HmacSha256::authenticationCode(key.bytes(), data);
}

bool SessionSecurity::isValidProof(std::span<const std::uint8_t> proofBytes, std::span<const std::uint8_t> data,
                                   const SymmetricKey& key) {
  // The key goes last here but first in authenticationCode.
  return HmacSha256::isValid(proofBytes, data, key.bytes());
}

bool SessionSecurity::isForwardSecret(std::optional<std::uint16_t> negotiatedCipherSuite) {
  // An empty optional compares unequal to a value, so a missing suite needs no check of its own.
  return negotiatedCipherSuite == TlsCipherSuite::ecdhePskWithChaCha20Poly1305Sha256;
}

TransportParameters SessionSecurity::parameters(std::vector<PreSharedKey> keys, const SettingsStore& settings) {
  TransportParameters p;
  p.tcp.noDelay = true;
  p.tcp.connectionTimeoutSeconds = connectionTimeoutSeconds;
  p.tcp.keepAlive = true;
  p.tcp.keepAliveIdleSeconds = keepAliveIdleSeconds;
  p.tcp.keepAliveIntervalSeconds = keepAliveIntervalSeconds;
  p.tcp.keepAliveCount = keepAliveCount;

  TlsOptions tls;
  tls.preSharedKeys = std::move(keys);
  tls.minimumVersion = TlsVersion::tls12;
  // Both bounds are 1.2 because the suite below belongs to that version; TLS 1.3 has a separate
  // set of suites and could not negotiate it.
  tls.maximumVersion = TlsVersion::tls12;
  tls.cipherSuites = {TlsCipherSuite::ecdhePskWithChaCha20Poly1305Sha256};
  p.tls = std::move(tls);

  NetworkAccess{NetworkAccess::loadTrustedRanges(settings)}.restrictInterfaces(p);
  return p;
}

TransportParameters SessionSecurity::clientParameters(std::string identity, SymmetricKey key,
                                                      const SettingsStore& settings) {
  std::vector<PreSharedKey> keys;
  keys.push_back({std::move(identity), std::move(key)});
  return parameters(std::move(keys), settings);
}

TransportParameters SessionSecurity::listenerParameters(std::vector<PreSharedKey> keys, const SettingsStore& settings) {
  // Must come before the list is moved into parameters().
  if (keys.empty()) keys.push_back({std::string(placeholderIdentity), SymmetricKey::random()});
  TransportParameters p = parameters(std::move(keys), settings);
  p.allowLocalEndpointReuse = true;
  return p;
}

}  // namespace tarnwick
