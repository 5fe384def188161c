#pragma once
// The extension's information dictionary: a JSON object in the file
// "TarnwickCameraExtension.json" beside the program. A missing or unreadable
// file is an empty dictionary.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

class BundleInfo {
 public:
  static constexpr const char* fileName = "TarnwickCameraExtension.json";

  BundleInfo() = default;
  static BundleInfo load(const std::filesystem::path& file);
  static BundleInfo parse(std::string_view json);

  // The value of a key when it is present and is a string.
  std::optional<std::string> string(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> strings_;
};

}  // namespace tarnwick
