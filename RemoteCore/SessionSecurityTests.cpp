/*
 * Pins the derived keys, codes, proofs and parameter sets of SessionSecurity. Two kinds of check
 * work together: fixed expected bytes catch a change that both ends would share, and comparisons
 * between a host-side and a device-side call catch one that would split them. Each parameter test
 * uses a fresh in-memory settings store, so stored ranges do not carry over from one test to
 * another.
 */
#include <gtest/gtest.h>

#include <set>

#include "Base/Error.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "RemoteCore/NetworkAccess.h"
#include "RemoteCore/SessionSecurity.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text) {
  Bytes out;
  // Takes two digits a step. Writing i + 1 < size() rather than i < size() - 1 avoids unsigned
  // wrap-around on empty text; an odd last digit is dropped, so "770" gives the single byte 0x77.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}
Bytes vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// RFC 7748's example keys stand in for the host's and the device's.
const X25519PrivateKey& hostKey() {
  // Built once on first use; the returned reference stays valid for the rest of the run.
  static const X25519PrivateKey key(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  return key;
}
const X25519PrivateKey& deviceKeyPair() {
  static const X25519PrivateKey key(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  return key;
}

TEST(SessionSecurity, FixedTextsArePrintableAscii) {
  for (auto text : {SessionSecurity::pairingLabel, SessionSecurity::proofLabel, SessionSecurity::deviceIdentityPrefix,
                    SessionSecurity::deviceKeySalt, SessionSecurity::placeholderIdentity}) {
    // Space (0x20) fails as well as control bytes. A zero byte would matter most, since OpenSSL's
    // pre-shared-key callbacks pass identities as C strings.
    for (char c : text) EXPECT_TRUE(c > 0x20 && c < 0x7F) << text;
  }
}

TEST(SessionSecurity, PairingCodesHaveSixDigits) {
  // Small values keep their leading zeros; 999999 is the largest value newPairingCode can draw.
  EXPECT_EQ(SessionSecurity::pairingCode(42), "000042");
  EXPECT_EQ(SessionSecurity::pairingCode(0), "000000");
  EXPECT_EQ(SessionSecurity::pairingCode(999'999), "999999");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto code = SessionSecurity::newPairingCode();
    ASSERT_EQ(code.size(), 6u) << code;
    for (char c : code) ASSERT_TRUE(c >= '0' && c <= '9') << code;
    seen.insert(code);
  }
  // Among 200 draws from a million values about 0.02 repeated pairs are expected. Demanding 200
  // distinct codes would fail roughly one run in fifty, while more than 190 fails only for a stuck
  // or narrow source.
  EXPECT_GT(seen.size(), 190u);
}

TEST(SessionSecurity, PairingKeyIsFixedByTheCode) {
  // Pinned: the device app derives the same bytes from the same code.
  EXPECT_EQ(vec(SessionSecurity::pairingKey("123456").bytes()),
            hex("f0238a72d67cf96161c6ce66f38e9666e52f604115fc4ec9d5227cf6949ce2b6"));
  EXPECT_EQ(SessionSecurity::pairingKey("000042"), SessionSecurity::pairingKey("000042"));
  EXPECT_NE(SessionSecurity::pairingKey("123456"), SessionSecurity::pairingKey("123457"));
  // Used unchanged: no trimming.
  EXPECT_NE(SessionSecurity::pairingKey("123456"), SessionSecurity::pairingKey("123456 "));
  // The length is that of a SHA-256 digest, whatever the length of the code.
  EXPECT_EQ(SessionSecurity::pairingKey("123456").size(), 32u);
}

TEST(SessionSecurity, DeviceIdentityIsPrefixAndId) {
  EXPECT_EQ(SessionSecurity::deviceIdentity("3F2A"), std::string(SessionSecurity::deviceIdentityPrefix) + "3F2A");
}

TEST(SessionSecurity, HostAndDeviceDeriveTheSameDeviceKey) {
  // Each side pairs its own private key with the other's public key, yet both name the host id
  // first; only the keys swap places.
  const auto onHost = SessionSecurity::deviceKey(hostKey(), deviceKeyPair().publicKey(), "host-1", "device-1");
  const auto onDevice = SessionSecurity::deviceKey(deviceKeyPair(), hostKey().publicKey(), "host-1", "device-1");
  EXPECT_EQ(onHost, onDevice);
  // Pinned: X25519 of the two keys, HKDF with the fixed salt and "host-1|device-1".
  EXPECT_EQ(vec(onHost.bytes()), hex("a63c23ba0236db3fb7a73acb4646cef598d6da881c530f8508797cae0ef1a80b"));
  // The agreement is the same as above, so the difference comes from the HKDF info alone:
  // "device-1|host-1" instead of "host-1|device-1".
  EXPECT_NE(SessionSecurity::deviceKey(hostKey(), deviceKeyPair().publicKey(), "device-1", "host-1"), onHost);
  // The same key pair under another device id gives another key.
  EXPECT_NE(SessionSecurity::deviceKey(hostKey(), deviceKeyPair().publicKey(), "host-1", "device-2"), onHost);

  // Fresh keys show that the symmetry does not depend on the fixed example pair.
  const auto a = X25519PrivateKey::generate();
  const auto b = X25519PrivateKey::generate();
  EXPECT_EQ(SessionSecurity::deviceKey(a, b.publicKey(), "H", "D"),
            SessionSecurity::deviceKey(b, a.publicKey(), "H", "D"));
}

TEST(SessionSecurity, UnusablePublicKeysThrow) {
  // Returns the code of the expected failure. The lines after the catch run only when deviceKey
  // did not throw; they record the test failure and return a code that none of the expectations
  // below accepts. An exception of another type escapes and fails the test.
  auto codeOf = [](const Bytes& publicKey) {
    try {
      SessionSecurity::deviceKey(hostKey(), publicKey, "host", "device");
    } catch (const Failure<CryptoError>& f) {
      return f.value().code;
    }
    ADD_FAILURE() << "accepted a " << publicKey.size() << "-byte key";
    return CryptoError::Code::operationFailed;
  };
  // 31 and 33 bytes bracket the one valid length of 32.
  EXPECT_EQ(codeOf(Bytes(31, 7)), CryptoError::Code::invalidPublicKey);
  EXPECT_EQ(codeOf(Bytes(33, 7)), CryptoError::Code::invalidPublicKey);
  // The length is right here, so the error has to come from the agreement step and carries a
  // different code.
  EXPECT_EQ(codeOf(Bytes(32, 0)), CryptoError::Code::keyAgreementFailed);
}

TEST(SessionSecurity, ProofBindsKeyAndSession) {
  const Bytes exported(32, 0x5A);  // what both ends export from one TLS session
  const auto key = SessionSecurity::pairingKey("314159");
  const auto proof = SessionSecurity::proof(key, exported);
  // The host recomputes with its own copy of the key.
  EXPECT_TRUE(SessionSecurity::isValidProof(proof, exported, SessionSecurity::pairingKey("314159")));
  Bytes otherSession = exported;
  // One flipped bit, 0x5A to 0x5B in the first byte, must be enough to invalidate the proof.
  otherSession[0] ^= 1;
  EXPECT_FALSE(SessionSecurity::isValidProof(proof, otherSession, key));
  EXPECT_FALSE(SessionSecurity::isValidProof(proof, exported, SessionSecurity::pairingKey("314158")));
  // These 16 bytes are a correct prefix. A check that compared only as many bytes as it was given
  // would accept them, and would accept the empty proof below as well.
  EXPECT_FALSE(SessionSecurity::isValidProof(std::span(proof).first(16), exported, key));
  EXPECT_FALSE(SessionSecurity::isValidProof({}, exported, key));
}

TEST(SessionSecurity, ForwardSecrecyNeedsTheEcdhePskSuite) {
  EXPECT_FALSE(SessionSecurity::isForwardSecret(std::nullopt));
  // Written as a number, not through the constant, so that a changed constant fails here.
  EXPECT_TRUE(SessionSecurity::isForwardSecret(0xCCAC));
  EXPECT_FALSE(SessionSecurity::isForwardSecret(0x00AB));  // DHE-PSK-AES256-GCM
  EXPECT_FALSE(SessionSecurity::isForwardSecret(0xCCAB));  // PSK-CHACHA20-POLY1305, no ephemeral exchange
}

TEST(SessionSecurity, ParametersAsTabled) {
  MemorySettingsStore settings;
  const auto key = SessionSecurity::pairingKey("123456");
  const auto p = SessionSecurity::clientParameters(std::string(SessionSecurity::pairingLabel), key, settings);
  EXPECT_TRUE(p.tcp.noDelay);
  EXPECT_EQ(p.tcp.connectionTimeoutSeconds, 10);
  EXPECT_TRUE(p.tcp.keepAlive);
  EXPECT_EQ(p.tcp.keepAliveIdleSeconds, 2);
  EXPECT_EQ(p.tcp.keepAliveIntervalSeconds, 1);
  EXPECT_EQ(p.tcp.keepAliveCount, 2);
  ASSERT_TRUE(p.tls);
  // 0x0303 is the protocol number of TLS 1.2.
  EXPECT_EQ(p.tls->minimumVersion, 0x0303);
  EXPECT_EQ(p.tls->maximumVersion, 0x0303);
  EXPECT_EQ(p.tls->cipherSuites, (std::vector<std::uint16_t>{0xCCAC}));
  EXPECT_EQ(p.tls->preSharedKeys, (std::vector<PreSharedKey>{{std::string(SessionSecurity::pairingLabel), key}}));
  // The store is empty, so no trusted range lifts the prohibitions. Comparing vectors checks the
  // order of the kinds too.
  EXPECT_EQ(p.prohibitedInterfaceKinds,
            (std::vector<NetworkInterfaceKind>{NetworkInterfaceKind::cellular, NetworkInterfaceKind::other}));
  EXPECT_FALSE(p.includePeerToPeer);
  // Only listenerParameters turns reuse on.
  EXPECT_FALSE(p.allowLocalEndpointReuse);
}

TEST(SessionSecurity, ListenerParametersKeepTheListOrPlaceARandomKey) {
  MemorySettingsStore settings;
  const auto first = SessionSecurity::listenerParameters({}, settings);
  const auto second = SessionSecurity::listenerParameters({}, settings);
  // Asserted, not expected, because the lines below index the first element.
  ASSERT_EQ(first.tls->preSharedKeys.size(), 1u);
  ASSERT_EQ(second.tls->preSharedKeys.size(), 1u);
  EXPECT_EQ(first.tls->preSharedKeys[0].identity, SessionSecurity::placeholderIdentity);
  EXPECT_EQ(first.tls->preSharedKeys[0].key.size(), 32u);
  // Two calls with the same empty list must not share a key.
  EXPECT_NE(first.tls->preSharedKeys[0].key, second.tls->preSharedKeys[0].key);
  EXPECT_TRUE(first.allowLocalEndpointReuse);

  const std::vector<PreSharedKey> keys{
      {std::string(SessionSecurity::pairingLabel), SessionSecurity::pairingKey("000001")},
      {SessionSecurity::deviceIdentity("A"), SymmetricKey::random()},
      {SessionSecurity::deviceIdentity("B"), SymmetricKey::random()},
  };
  const auto p = SessionSecurity::listenerParameters(keys, settings);
  // Vector equality covers order and length, so this also shows that no placeholder joins a list
  // that already has keys.
  EXPECT_EQ(p.tls->preSharedKeys, keys);
  EXPECT_TRUE(p.allowLocalEndpointReuse);
}

TEST(SessionSecurity, InterfaceRuleFollowsTheStoredRanges) {
  MemorySettingsStore settings;
  const auto key = SymmetricKey::random();
  // With nothing stored, both kinds of set start out restricted.
  EXPECT_FALSE(SessionSecurity::clientParameters("x", key, settings).prohibitedInterfaceKinds.empty());
  EXPECT_FALSE(SessionSecurity::listenerParameters({}, settings).prohibitedInterfaceKinds.empty());
  // The parsed range is dereferenced unchecked, which relies on the literal being valid.
  NetworkAccess::saveTrustedRanges(settings, {*IPRange::parse("10.6.0.0/24")});
  // Sets built afterwards lift both prohibitions.
  EXPECT_TRUE(SessionSecurity::clientParameters("x", key, settings).prohibitedInterfaceKinds.empty());
  EXPECT_TRUE(SessionSecurity::listenerParameters({}, settings).prohibitedInterfaceKinds.empty());
  // Stored ranges lift the interface prohibitions but leave peer-to-peer off.
  EXPECT_FALSE(SessionSecurity::listenerParameters({}, settings).includePeerToPeer);
}

}  // namespace
}  // namespace tarnwick
