#include "TarnwickHost/Companions.h"

#include <system_error>

namespace tarnwick {

std::filesystem::path companionPath(const std::filesystem::path& executable,
                                    const std::vector<std::string>& candidates) {
  const auto folder = executable.parent_path();
  for (const auto& candidate : candidates) {
    std::error_code error;
    const auto path = (folder / candidate).lexically_normal();
    if (std::filesystem::exists(path, error)) return path;
  }
  return (folder / candidates.front()).lexically_normal();
}

std::filesystem::path installedAudioPlugIn(const std::filesystem::path& dataFolder) {
  return dataFolder / "tarnwick" / "TarnwickAudio.driver";
}

}  // namespace tarnwick
