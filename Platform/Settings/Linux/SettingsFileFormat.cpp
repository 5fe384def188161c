/*
 * Converts a map of settings to JSON text and back, all or nothing. Encoding wraps each value in a
 * one-member object whose name is the kind; decoding checks the outer shape and the version first,
 * and only then unwraps the values. Failures inside nested values travel as exceptions but stop at
 * decode, which returns a reason and no values. Callers must run canEncode before encode, because
 * the JSON library throws when it writes a string that isn't valid UTF-8.
 */
#include "Platform/Settings/Linux/SettingsFileFormat.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "Base/Base64.h"
#include "Base/Utf8.h"

namespace tarnwick::SettingsFileFormat {
namespace {

using Json = nlohmann::json;

// The one-pair brace lists become JSON objects, so true turns into {"bool": true}. Each accessor
// is dereferenced under its own kind, where it can't return null. Arrays recurse, so their items
// carry tags too.
Json tagged(const SettingValue& value) {
  switch (value.kind()) {
    case SettingValue::Kind::boolean: return {{"bool", *value.boolean()}};
    case SettingValue::Kind::integer: return {{"int", *value.integer()}};
    case SettingValue::Kind::real: {
      const double r = *value.real();
      // The library writes a non-finite number as null, which would lose the value, so these go
      // out as texts that nonFinite turns back.
      if (std::isnan(r)) return {{"real", "nan"}};
      if (std::isinf(r)) return {{"real", r > 0 ? "inf" : "-inf"}};
      return {{"real", r}};
    }
    case SettingValue::Kind::text: return {{"text", *value.text()}};
    case SettingValue::Kind::data: return {{"data", base64Encode(*value.data())}};
    case SettingValue::Kind::array: {
      // Starts as an explicit array because a default Json is null: an empty array would be
      // written as null, and untagged would refuse it.
      Json items = Json::array();
      for (const auto& item : *value.array()) items.push_back(tagged(item));
      return {{"array", std::move(items)}};
    }
  }
  return {};
}

// Thrown from any depth of untagged and caught in decode. The reasons are fixed texts, so no
// stored value can slip into them.
struct BadValue {
  std::string reason;
};

std::optional<double> nonFinite(const std::string& name) {
  if (name == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (name == "inf") return std::numeric_limits<double>::infinity();
  if (name == "-inf") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

SettingValue untagged(const Json& json) {
  if (!json.is_object() || json.size() != 1) throw BadValue{"a value is not one tagged member"};
  const auto member = json.begin();
  const std::string& tag = member.key();
  const Json& inner = member.value();
  if (tag == "bool" && inner.is_boolean()) return inner.get<bool>();
  if (tag == "int" && inner.is_number_integer()) {
    // The parser holds non-negative integers unsigned, and 9223372036854775808 would turn negative
    // in the conversion below. Integers under the signed minimum are parsed as floating point, so
    // they fail the integer test above and end at the last throw.
    if (inner.is_number_unsigned() && inner.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
      throw BadValue{"an integer is out of range"};
    return inner.get<std::int64_t>();
  }
  // A number without a fraction is accepted as well: {"real": 3} reads as 3.0, because the tag
  // decides the kind.
  if (tag == "real" && inner.is_number()) return inner.get<double>();
  if (tag == "real" && inner.is_string()) {
    // An unknown name, such as "NaN" in capitals, falls through to the last throw.
    if (auto r = nonFinite(inner.get_ref<const std::string&>())) return *r;
  }
  if (tag == "text" && inner.is_string()) return inner.get<std::string>();
  if (tag == "data" && inner.is_string()) {
    if (auto data = base64Decode(inner.get_ref<const std::string&>())) return std::move(*data);
    throw BadValue{"a data value is not valid Base64"};
  }
  if (tag == "array" && inner.is_array()) {
    SettingValue::Array items;
    items.reserve(inner.size());
    for (const auto& item : inner) items.push_back(untagged(item));
    return items;
  }
  throw BadValue{"a value has an unknown tag or the wrong type"};
}

}  // namespace

Decoded decode(std::string_view bytes) {
  Decoded result;
  if (bytes.empty()) return result;
  Json root;
  try {
    root = Json::parse(bytes);
  } catch (const Json::parse_error& e) {
    // The library's message quotes the bytes it read; give only the position.
    result.problem = "not valid JSON near byte " + std::to_string(e.byte);
    return result;
  } catch (const Json::exception&) {
    // A number too large for a double (out_of_range) and anything else the
    // parser refuses: the file is damaged all the same.
    result.problem = "not valid JSON (a number is out of range)";
    return result;
  }
  const auto versionField = root.is_object() ? root.find("tarnwickSettings") : root.end();
  // The order matters: the iterator may be dereferenced only once it is known not to be the end.
  if (!root.is_object() || versionField == root.end() || !versionField->is_number_integer()) {
    result.problem = "not a settings file";
    return result;
  }
  // Versions are positive; JSON holds the non-negative ones unsigned, so a
  // version past 2^63 is still "newer", not a negative number.
  if (!versionField->is_number_unsigned() || versionField->get<std::uint64_t>() < 1) {
    result.problem = "not a settings file";
    return result;
  }
  const std::uint64_t fileVersion = versionField->get<std::uint64_t>();
  // Checked before the layout of the rest, so a newer file with other members is reported as newer
  // rather than damaged.
  if (fileVersion > static_cast<std::uint64_t>(version)) {
    result.newerFormat = true;
    result.problem = "format version " + std::to_string(fileVersion);
    return result;
  }
  const auto values = root.find("values");
  if (root.size() != 2 || values == root.end() || !values->is_object()) {
    result.problem = "not a settings file";
    return result;
  }
  try {
    for (const auto& [key, value] : values->items()) result.values.insert_or_assign(key, untagged(value));
  } catch (const BadValue& bad) {
    // Values read before the bad one are dropped, so a caller never gets part of a file.
    result.values.clear();
    result.problem = bad.reason;
  } catch (const Json::exception&) {
    result.values.clear();
    result.problem = "a value has the wrong type";
  }
  return result;
}

bool canEncode(std::string_view key, const SettingValue& value) {
  if (!isValidUtf8(key)) return false;
  if (const auto* text = value.text()) return isValidUtf8(*text);
  if (const auto* items = value.array()) {
    for (const auto& item : *items) {
      // Array items have no key of their own, so an empty one takes its place.
      if (!canEncode({}, item)) return false;
    }
  }
  return true;
}

std::string encode(const Values& values) {
  // An explicit object, so that an empty map is written as {}; a null here would make decode
  // refuse the file.
  Json tags = Json::object();
  for (const auto& [key, value] : values) tags[key] = tagged(value);
  Json root = {{"tarnwickSettings", version}, {"values", std::move(tags)}};
  return root.dump(2) + "\n";
}

}  // namespace tarnwick::SettingsFileFormat
