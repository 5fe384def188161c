#pragma once
// The on-disk form of a settings file: UTF-8 JSON, one tagged object per
// value so that every kind stays distinct when read back.
//
//   {
//     "tarnwickSettings": 1,
//     "values": {
//       "allowConnections": {"bool": true},
//       "listenerAttempts": {"int": 3},
//       "encoderMegapixelsPerSecond-...": {"real": 812.5},
//       "displayMode": {"text": "extend"},
//       "pairedDevices": {"data": "W3siaWQiOi..."},
//       "trustedNetworkRanges": {"array": [{"text": "10.1.0.0/16"}]}
//     }
//   }
//
// - "tarnwickSettings" is the format version. A file with a higher version is
//   left alone (newerFormat), never rewritten in an older form.
// - "int" is a JSON integer within signed 64 bits.
// - "real" is a JSON number, or one of the texts "nan", "inf", "-inf" for the
//   values JSON cannot spell (a NaN's sign and payload are not kept).
// - "text" is a JSON string; keys and texts must be valid UTF-8.
// - "data" is standard Base64 with padding.
// - "array" holds tagged values, nested to any depth.
// Anything else (unknown tag, extra member, wrong JSON type) makes the whole
// file corrupt: a reader never guesses, so it never writes back less than it
// found.

#include <map>
#include <string>
#include <string_view>

#include "Platform/Settings/SettingValue.h"

namespace tarnwick::SettingsFileFormat {

inline constexpr int version = 1;

using Values = std::map<std::string, SettingValue, std::less<>>;

struct Decoded {
  Values values;
  // Empty when the bytes are a valid file; else the reason, which quotes no
  // stored value.
  std::string problem;
  bool newerFormat = false;
};

// An empty input is an empty file: it holds no settings.
Decoded decode(std::string_view bytes);

// False when the key or a text in the value is not valid UTF-8.
bool canEncode(std::string_view key, const SettingValue& value);

// All keys and texts must pass canEncode.
std::string encode(const Values& values);

}  // namespace tarnwick::SettingsFileFormat
