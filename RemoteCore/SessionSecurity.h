#pragma once
// The stateless trust operations both ends of a session use.
//
// A device pairs once: the host shows a six-digit code, both sides derive
// the pairing key from it, and the pairing connection runs TLS with that key
// as pre-shared key under the identity `pairingLabel`. The two sides then
// exchange X25519 public keys, and every later connection of the device runs
// TLS with the device key (agreement + HKDF) under `deviceIdentity(id)`. The
// first message of every connection carries a proof: an HMAC, keyed with the
// pre-shared key, of keying material exported from this very TLS session
// under `proofLabel`. The only suite is ECDHE-PSK with ChaCha20-Poly1305
// (0xCCAC), whose ephemeral exchange gives forward secrecy.
//
// Known limitation, kept because the device app speaks this protocol: the
// six-digit code is used directly as a TLS pre-shared key, and TLS-PSK is
// not a password-authenticated key exchange. An active attacker on the local
// network who poses as the host during the pairing window can capture one
// pairing attempt and test all 10^6 codes offline against it. The window is
// short (two minutes) and each code is used once, but the code's secrecy
// rests on nobody impersonating the host in that time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/SymmetricKey.h"
#include "Platform/Crypto/X25519.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Transport/TransportParameters.h"

namespace tarnwick::SessionSecurity {

// The fixed texts. Host and client must use these exact bytes: changing any
// of them breaks pairing and every paired device.
// Pre-shared-key identity of a pairing connection, and the HMAC message the
// pairing key is derived from (19 bytes).
inline constexpr std::string_view pairingLabel = "tarnwick-pairing-v1";
// Label of the TLS keying-material export behind the proof (20 bytes).
inline constexpr std::string_view proofLabel = "tarnwick-tls-proof-1";
// A paired device's identity is this prefix followed by its id (19 bytes).
inline constexpr std::string_view deviceIdentityPrefix = "tarnwick-device-v1:";
// HKDF salt of the device key (25 bytes).
inline constexpr std::string_view deviceKeySalt = "tarnwick-device-key-hkdf1";
// Identity of the random key a listener holds when it has no key at all
// (16 bytes).
inline constexpr std::string_view placeholderIdentity = "tarnwick-no-keys";

// The TCP options of every parameter set.
inline constexpr int connectionTimeoutSeconds = 10;
inline constexpr int keepAliveIdleSeconds = 2;
inline constexpr int keepAliveIntervalSeconds = 1;
inline constexpr int keepAliveCount = 2;

// Six decimal digits drawn uniformly from the secure random source.
std::string newPairingCode();
// The code text of a drawn value: "%06d".
std::string pairingCode(std::uint32_t value);

// HMAC-SHA256 keyed with the code's UTF-8 bytes over `pairingLabel`. The
// code is used unchanged.
SymmetricKey pairingKey(std::string_view code);

std::string deviceIdentity(std::string_view deviceID);

// X25519 of the own private key with the peer's raw public key, then
// HKDF-SHA256 with salt `deviceKeySalt` and info hostID "|" deviceID (host
// first on both sides), 32 bytes. Throws Failure<CryptoError> when the
// public key is not a raw 32-byte key or the agreement fails.
SymmetricKey deviceKey(const X25519PrivateKey& ownPrivateKey, std::span<const std::uint8_t> peerPublicKey,
                       std::string_view hostID, std::string_view deviceID);

// HMAC-SHA256 of `data` (the exported keying material) under `key`.
Sha256Digest proof(const SymmetricKey& key, std::span<const std::uint8_t> data);
// Constant-time check; a proof of another length is invalid.
bool isValidProof(std::span<const std::uint8_t> proof, std::span<const std::uint8_t> data, const SymmetricKey& key);

// True exactly when the connection's TLS metadata reports the suite 0xCCAC;
// pass nothing when the connection has no TLS session (yet).
bool isForwardSecret(std::optional<std::uint16_t> negotiatedCipherSuite);

// TCP without delay, 10-second connect limit, keep-alive 2 s / 1 s / 2
// probes; TLS 1.2 only with the one suite 0xCCAC and the given keys in
// order; the interface rule of NetworkAccess with the trusted ranges read
// from `settings` now.
TransportParameters parameters(std::vector<PreSharedKey> keys, const SettingsStore& settings);
TransportParameters clientParameters(std::string identity, SymmetricKey key, const SettingsStore& settings);
// An empty list gets one placeholder key, fresh and random on every call and
// kept nowhere, so the listener runs but no handshake can complete. Local
// endpoint reuse is allowed.
TransportParameters listenerParameters(std::vector<PreSharedKey> keys, const SettingsStore& settings);

}  // namespace tarnwick::SessionSecurity
