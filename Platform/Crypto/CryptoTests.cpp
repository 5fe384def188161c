/*
 * Checks hashing, message authentication, key derivation, key agreement and random numbers against
 * published test vectors and against their own failure rules. Small helpers build the inputs and
 * expected outputs as byte vectors, and results are copied into the same type so that gtest can
 * compare them. Key agreement is also run with freshly generated keys, where no fixed bytes can be
 * expected and the two sides are compared with each other instead. Rejected keys go through a
 * helper that turns a thrown Failure<CryptoError> into its code.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Base/Error.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/Hkdf.h"
#include "Platform/Crypto/SecureRandom.h"
#include "Platform/Crypto/X25519.h"

namespace tarnwick {
namespace {

// Reads two hex digits per byte, so "0b10" gives 11 and 16. The bound i + 1 < size() drops an odd
// last digit without an error.
std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> repeated(std::uint8_t value, std::size_t count) {
  return std::vector<std::uint8_t>(count, value);
}
// Both ends are included: counting(0xf0, 0xf9) gives ten bytes. The loop variable is an int
// because a uint8_t would wrap from 255 to 0 and never get past a `to` of 0xff, which one of the
// HKDF cases uses.
std::vector<std::uint8_t> counting(std::uint8_t from, std::uint8_t to) {
  std::vector<std::uint8_t> out;
  for (int v = from; v <= to; ++v) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}
// Copies a digest, public key or key view into a vector, since EXPECT_EQ needs something
// comparable with the vector that hex() returns.
template <typename T>
std::vector<std::uint8_t> vec(const T& v) {
  return {v.begin(), v.end()};
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(vec(Sha256::hash({})), hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_EQ(vec(Sha256::hash(bytes("abc"))), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// RFC 4231, HMAC-SHA256 results of test cases 1-4, 6 and 7 (5 is a
// truncated output and is checked on its prefix).
TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    std::vector<std::uint8_t> key, data;
    const char* mac;
  };
  // 131 bytes exceed SHA-256's 64-byte block, so HMAC has to hash this key to 32 bytes before
  // using it.
  const std::vector<std::uint8_t> longKey = repeated(0xaa, 131);
  const Case cases[] = {
      {repeated(0x0b, 20), bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeated(0xaa, 20), repeated(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting(0x01, 0x19), repeated(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {longKey, bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {longKey,
       bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
             "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    // authenticationCode takes the key first, isValid the code, then the data, then the key. All
    // of them are byte spans, so swapped arguments would still compile.
    const auto mac = HmacSha256::authenticationCode(c.key, c.data);
    EXPECT_EQ(vec(mac), hex(c.mac)) << c.mac;
    EXPECT_TRUE(HmacSha256::isValid(mac, c.data, c.key));
  }
  const auto truncated = HmacSha256::authenticationCode(repeated(0x0c, 20), bytes("Test With Truncation"));
  EXPECT_EQ(std::vector<std::uint8_t>(truncated.begin(), truncated.begin() + 16),
            hex("a3b6167473100ee06e0c796c2955552b"));
}

TEST(HmacSha256, VerificationRejectsAlteredOrMisSizedCodes) {
  const auto key = bytes("key");
  const auto data = bytes("data");
  auto mac = vec(HmacSha256::authenticationCode(key, data));
  EXPECT_TRUE(HmacSha256::isValid(mac, data, key));
  EXPECT_FALSE(HmacSha256::isValid(mac, bytes("datA"), key));
  EXPECT_FALSE(HmacSha256::isValid(mac, data, bytes("kez")));
  // Codes of 31 and 33 bytes must fail even though the bytes they share with the right code match.
  // The pop_back below restores the valid code for the next change.
  EXPECT_FALSE(HmacSha256::isValid(std::span(mac).first(31), data, key));
  mac.push_back(0);
  EXPECT_FALSE(HmacSha256::isValid(mac, data, key));
  mac.pop_back();
  // Flips a single bit in the last byte, which a comparison that stopped short of the end would
  // miss.
  mac[31] ^= 1;
  EXPECT_FALSE(HmacSha256::isValid(mac, data, key));
  EXPECT_FALSE(HmacSha256::isValid({}, data, key));
}

// RFC 5869, test cases 1-3 (SHA-256).
TEST(HkdfSha256, Rfc5869Vectors) {
  struct Case {
    std::vector<std::uint8_t> ikm, salt, info;
    const char* okm;
  };
  const Case cases[] = {
      {repeated(0x0b, 22), counting(0x00, 0x0c), counting(0xf0, 0xf9),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f0"
       "9b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {repeated(0x0b, 22),
       {},
       {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    const auto expected = hex(c.okm);
    // The requested length comes from the expected output: 42, 82 and 42 bytes. 82 bytes need
    // three 32-byte blocks with the last one cut, and the third case runs with both salt and info
    // empty.
    EXPECT_EQ(HkdfSha256::deriveKey(c.ikm, c.salt, c.info, expected.size()), expected) << c.okm;
  }
}

// RFC 7748 section 5.2 (first scalar-multiplication vector) and section 6.1
// (the Diffie-Hellman exchange between Alice and Bob).
TEST(X25519, Rfc7748Vectors) {
  // This scalar isn't clamped in its raw form: its first byte 0xa5 becomes 0xa0 and its last byte
  // 0xc4 becomes 0x44. The expected result therefore also depends on the clamping.
  const X25519PrivateKey scalar(hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"));
  // The temporary SymmetricKey lives until the end of the full expression, so vec() copies the
  // bytes before its destructor wipes them.
  EXPECT_EQ(vec(scalar.sharedSecret(hex("e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc")).bytes()),
            hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));

  const X25519PrivateKey alice(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  const X25519PrivateKey bob(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  EXPECT_EQ(vec(alice.publicKey()), hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(vec(bob.publicKey()), hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const auto shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(vec(alice.sharedSecret(bob.publicKey()).bytes()), shared);
  EXPECT_EQ(vec(bob.sharedSecret(alice.publicKey()).bytes()), shared);
}

TEST(X25519, GeneratedKeysAgreeAndRoundTripThroughRawForm) {
  const auto a = X25519PrivateKey::generate();
  const auto b = X25519PrivateKey::generate();
  EXPECT_NE(a.publicKey(), b.publicKey());
  EXPECT_EQ(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));
  // The public key isn't part of the raw form; the constructor derives it again, and this checks
  // that it comes out the same.
  const X25519PrivateKey restored(a.rawRepresentation());
  EXPECT_EQ(restored.publicKey(), a.publicKey());
}

// Runs `body` and returns the code it failed with. Without a throw the test is marked as failed,
// and the returned operationFailed matches none of the codes expected below. An exception of
// another type passes through to gtest, which reports it as a failure.
CryptoError::Code failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const Failure<CryptoError>& f) {
    return f.value().code;
  }
  ADD_FAILURE() << "no CryptoError thrown";
  return CryptoError::Code::operationFailed;
}

TEST(X25519, BadKeysThrow) {
  const auto key = X25519PrivateKey::generate();
  EXPECT_EQ(failureOf([&] { key.sharedSecret(repeated(9, 31)); }), CryptoError::Code::invalidPublicKey);
  EXPECT_EQ(failureOf([&] { key.sharedSecret(repeated(9, 33)); }), CryptoError::Code::invalidPublicKey);
  EXPECT_EQ(failureOf([&] { key.sharedSecret({}); }), CryptoError::Code::invalidPublicKey);
  // Low-order points give an all-zero secret, which is refused.
  EXPECT_EQ(failureOf([&] { key.sharedSecret(repeated(0, 32)); }), CryptoError::Code::keyAgreementFailed);
  // Public keys are little-endian, so this is the point u = 1, another one of low order. It has
  // the right length and is refused only by the agreement itself.
  auto one = repeated(0, 32);
  one[0] = 1;
  EXPECT_EQ(failureOf([&] { key.sharedSecret(one); }), CryptoError::Code::keyAgreementFailed);
  EXPECT_EQ(failureOf([&] { X25519PrivateKey(repeated(1, 31)); }), CryptoError::Code::invalidPrivateKey);
}

TEST(SecureRandom, UniformStaysInRangeAndCoversIt) {
  std::set<std::uint32_t> seen;
  // With 2000 draws the chance of missing one of the ten values is about 10 × 0.9^2000, far below
  // 10^-80, so the size check below doesn't fail by bad luck.
  for (int i = 0; i < 2000; ++i) {
    const auto v = SecureRandom::uniform(10);
    ASSERT_LT(v, 10u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(SecureRandom::uniform(1), 0u);
  EXPECT_NE(SymmetricKey::random(), SymmetricKey::random());
  EXPECT_EQ(SymmetricKey::random().size(), 32u);
}

}  // namespace
}  // namespace tarnwick
