/*
 * Finds each companion by trying paths relative to the program's folder: the install layout first,
 * then beside the program, then the build tree. Nothing is cached or reported here, so a caller
 * can receive a path that does not exist.
 */
#include "TarnwickHost/Companions.h"

#include <initializer_list>
#include <system_error>

namespace tarnwick {

namespace {

// The first candidate that exists, else the first one (named in the error
// its user then reports).
std::filesystem::path firstPresent(std::initializer_list<std::filesystem::path> candidates) {
  for (const auto& candidate : candidates) {
    // With an error code, a candidate that can't be examined counts as absent instead of throwing.
    std::error_code error;
    // Normalizing works on the text alone: /b/host/../TarnwickAudio.driver becomes
    // /b/TarnwickAudio.driver.
    if (std::filesystem::exists(candidate, error)) return candidate.lexically_normal();
  }
  return candidates.begin()->lexically_normal();
}

}  // namespace

Companions Companions::of(const std::filesystem::path& executable, const std::filesystem::path& fromProgram) {
  const auto folder = executable.parent_path();
  // An absolute fromProgram would replace the folder here, not extend it.
  const auto installed = folder / fromProgram;
  return {firstPresent({installed / "TarnwickCameraExtension", folder / "TarnwickCameraExtension",
                        folder / "../TarnwickCameraExtension/TarnwickCameraExtension"}),
          firstPresent({installed / "tarnwick-audio-server", folder / "tarnwick-audio-server",
                        folder / "../Platform/Audio/tarnwick-audio-server"}),
          firstPresent({installed / "TarnwickAudio.driver", folder / "TarnwickAudio.driver",
                        folder / "../TarnwickAudio.driver"})};
}

Companions Companions::of(const std::filesystem::path& executable) {
  return of(executable, TARNWICK_COMPANIONS_FROM_PROGRAM);
}

std::filesystem::path installedAudioPlugIn(const std::filesystem::path& dataFolder) {
  return dataFolder / "tarnwick" / "TarnwickAudio.driver";
}

}  // namespace tarnwick
