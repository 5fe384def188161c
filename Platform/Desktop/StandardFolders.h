#pragma once
// The user's standard folders, mapped to their Linux (XDG) equivalents:
//   Logs       $XDG_STATE_HOME/<application>   (default ~/.local/state/<application>)
//   Downloads  XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default ~/Downloads)
//   temporary  $XDG_RUNTIME_DIR (private to the user), else $TMPDIR (default /tmp):
//              for per-user temporary files
//   data       $XDG_DATA_HOME (default ~/.local/share): what an application installs for the user

#include <filesystem>
#include <string_view>

namespace tarnwick::StandardFolders {

std::filesystem::path home();
std::filesystem::path logs(std::string_view application);
std::filesystem::path downloads();
std::filesystem::path temporary();
std::filesystem::path data();

}  // namespace tarnwick::StandardFolders
