/*
 * Turns a pairing record into compact JSON text and back. encode writes the fields in a fixed
 * order, and decode reads them through small helpers that raise an error naming the key at the
 * first missing or mistyped value. So a caller gets a complete record or an error, not a
 * half-filled one.
 */
#include "HostClient/HostPairing.h"

#include <nlohmann/json.hpp>

#include "Base/Base64.h"
#include "Base/Error.h"

namespace tarnwick {

namespace {

using Json = nlohmann::ordered_json;

// The reference points into `object`, so it is valid only while that JSON value lives.
const Json& member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) raise(HostPairingCodingError{std::string("The pairing record has no \"") + key + "\""});
  return *found;
}

std::string text(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_string())
    raise(HostPairingCodingError{std::string("\"") + key + "\" of the pairing record isn't text"});
  return value.get<std::string>();
}

std::vector<std::uint8_t> bytes(const Json& object, const char* key) {
  const Json& value = member(object, key);
  auto decoded = value.is_string() ? base64Decode(value.get_ref<const std::string&>()) : std::nullopt;
  if (!decoded) raise(HostPairingCodingError{std::string("\"") + key + "\" of the pairing record isn't data"});
  return std::move(*decoded);
}

}  // namespace

std::string HostPairing::encode() const {
  Json object;
  object["hostID"] = hostID;
  object["hostName"] = hostName;
  object["hostPublicKey"] = base64Encode(hostPublicKey);
  object["deviceID"] = deviceID;
  object["devicePrivateKey"] = base64Encode(devicePrivateKey);
  // Non-ASCII text stays as UTF-8, and invalid UTF-8 becomes the replacement character where dump
  // would otherwise throw.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

HostPairing HostPairing::decode(std::string_view json) {
  // With exceptions off, malformed text comes back as a discarded value, which the check below
  // handles.
  const Json object = Json::parse(json, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    raise(HostPairingCodingError{"The pairing record isn't a JSON object"});
  }
  HostPairing pairing;
  pairing.hostID = text(object, "hostID");
  pairing.hostName = text(object, "hostName");
  pairing.hostPublicKey = bytes(object, "hostPublicKey");
  pairing.deviceID = text(object, "deviceID");
  pairing.devicePrivateKey = bytes(object, "devicePrivateKey");
  return pairing;
}

}  // namespace tarnwick
