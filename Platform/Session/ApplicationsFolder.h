#pragma once
// Where an installed program lives. On Linux an "Applications folder" is a
// system location (/usr/ or /opt/) or the user's own (~/.local/).

#include <filesystem>

namespace tarnwick {

enum class ApplicationsFolder { none, system, user };

// The folder that holds `executable` (an absolute path; anything else is
// `none`). `home` is the user's home folder.
ApplicationsFolder applicationsFolderOf(const std::filesystem::path& executable, const std::filesystem::path& home);

inline bool isInstalledInApplications(const std::filesystem::path& executable, const std::filesystem::path& home) {
  return applicationsFolderOf(executable, home) != ApplicationsFolder::none;
}

}  // namespace tarnwick
