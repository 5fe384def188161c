/*
 * Reads the string entries of a JSON object and takes the camera's names from them, keeping the
 * defaults for absent keys.
 */
#include "TarnwickCameraExtension/BundleInfo.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TarnwickCameraExtension/CameraIdentity.h"

namespace tarnwick {

BundleInfo BundleInfo::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

BundleInfo BundleInfo::parse(std::string_view json) {
  BundleInfo info;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends as an empty dictionary.
  const auto document = nlohmann::json::parse(json, nullptr, false);
  if (!document.is_object()) return info;
  for (const auto& [key, value] : document.items())
    if (value.is_string()) info.strings_[key] = value.get<std::string>();
  return info;
}

std::optional<std::string> BundleInfo::string(std::string_view key) const {
  auto it = strings_.find(key);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

CameraNames CameraNames::from(const BundleInfo& info) {
  CameraNames names;
  // An entry that is present but empty still replaces the default.
  if (auto value = info.string("TarnwickCameraName")) names.cameraName = *value;
  if (auto value = info.string("TarnwickAppName")) names.appName = *value;
  return names;
}

}  // namespace tarnwick
