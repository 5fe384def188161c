#pragma once
// Where the host finds the programs and bundles it carries: beside its
// executable when installed, or where the build puts them.

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick {

// The first candidate (relative to the executable's folder) that exists;
// else the first one.
std::filesystem::path companionPath(const std::filesystem::path& executable,
                                    const std::vector<std::string>& candidates);

// The audio plug-in's bundle as installed for this user, under the user's
// data folder.
std::filesystem::path installedAudioPlugIn(const std::filesystem::path& dataFolder);

}  // namespace tarnwick
