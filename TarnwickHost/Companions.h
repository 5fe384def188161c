#pragma once
// Where the host program finds its companions (the camera extension, the
// audio plug-in's host and the plug-in bundle it installs): in an install,
// in the companions' folder reached from the program's own folder
// (bin/ -> libexec/tarnwick/); in the build tree, where the build puts each.

#include <filesystem>

namespace tarnwick {

struct Companions {
  std::filesystem::path cameraExtension;
  std::filesystem::path audioServer;
  std::filesystem::path audioBundle;

  // `fromProgram`: the install layout's path from the program's folder to
  // the companions' folder.
  static Companions of(const std::filesystem::path& executable, const std::filesystem::path& fromProgram);
  // With the path the build configured (TARNWICK_COMPANIONS_FROM_PROGRAM).
  static Companions of(const std::filesystem::path& executable);
};

// The audio plug-in's bundle as installed for this user, under the user's
// data folder.
std::filesystem::path installedAudioPlugIn(const std::filesystem::path& dataFolder);

}  // namespace tarnwick
