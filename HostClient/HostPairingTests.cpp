/*
 * Checks the stored pairing record by a round trip, by comparison with fixed text and by feeding
 * it damaged input. The round trip alone would accept an encoder and a decoder that share a
 * mistake, so the fixed text pins the format itself. The damaged records are derived from one
 * valid sample.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "HostClient/HostPairing.h"

namespace tarnwick {
namespace {

HostPairing sample() {
  return {"host-1", "Studio Mac", std::vector<std::uint8_t>(32, 0xA5), "6F1C5E0A-3B7D-4C2E-9A61-5D8E2B4F7C10",
          std::vector<std::uint8_t>(32, 0x3C)};
}

TEST(HostPairing, RoundTripsThroughItsStoredFormWithTheKeysInFieldOrder) {
  const HostPairing pairing = sample();
  const std::string json = pairing.encode();
  EXPECT_EQ(HostPairing::decode(json), pairing);
  std::vector<std::string> keys;
  // ordered_json keeps the order of the text; plain nlohmann::json would sort the keys and hide a
  // wrong order.
  const auto parsed = nlohmann::ordered_json::parse(json);
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"hostID", "hostName", "hostPublicKey", "deviceID", "devicePrivateKey"}));
}

TEST(HostPairing, StoredFormIsExactlyTheDocumentedObject) {
  // Written by hand from the stored form's rules, not by the encoder.
  const std::string stored =
      R"({"hostID":"host-1","hostName":"Ana’s \"Studio\"","hostPublicKey":)"
      R"("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","deviceID":"6F1C5E0A-3B7D-4C2E-9A61-5D8E2B4F7C10",)"
      R"("devicePrivateKey":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA="})";
  HostPairing pairing{"host-1", "Ana’s \"Studio\"", {}, "6F1C5E0A-3B7D-4C2E-9A61-5D8E2B4F7C10", {}};
  // One key counts up from 0 to 31, the other down from 255 to 224. The second starts FF FE FD,
  // which is "//79" in Base64, so the text contains both / and +.
  for (int i = 0; i < 32; ++i) {
    pairing.hostPublicKey.push_back(static_cast<std::uint8_t>(i));
    pairing.devicePrivateKey.push_back(static_cast<std::uint8_t>(255 - i));
  }
  EXPECT_EQ(pairing.encode(), stored);
  EXPECT_EQ(HostPairing::decode(stored), pairing);
}

TEST(HostPairing, DecodingNeedsEveryKeyOfTheRightKindAndIgnoresOthers) {
  auto object = nlohmann::ordered_json::parse(sample().encode());
  object["extra"] = 7;
  // An unknown key is harmless, so the failures of the copies below come from the one change made
  // to each.
  EXPECT_EQ(HostPairing::decode(object.dump()), sample());

  for (const char* key : {"hostID", "hostName", "hostPublicKey", "deviceID", "devicePrivateKey"}) {
    auto missing = object;
    missing.erase(key);
    EXPECT_THROW(HostPairing::decode(missing.dump()), Failure<HostPairingCodingError>) << key;
    auto wrongKind = object;
    wrongKind[key] = 12;
    EXPECT_THROW(HostPairing::decode(wrongKind.dump()), Failure<HostPairingCodingError>) << key;
  }
  auto notBase64 = object;
  notBase64["devicePrivateKey"] = "not base64!";
  EXPECT_THROW(HostPairing::decode(notBase64.dump()), Failure<HostPairingCodingError>);
  EXPECT_THROW(HostPairing::decode("[1, 2]"), Failure<HostPairingCodingError>);
  EXPECT_THROW(HostPairing::decode("{"), Failure<HostPairingCodingError>);
}

TEST(HostPairing, RecordsDifferingInOneKeyByteAreNotEqual) {
  HostPairing other = sample();
  // 0xA5 becomes 0xA4 in the last byte, so the comparison must reach the end of the key.
  other.hostPublicKey[31] ^= 1;
  EXPECT_NE(other, sample());
}

}  // namespace
}  // namespace tarnwick
