#pragma once
// The user's standard folders, mapped to their Linux (XDG) equivalents:
//   Logs       $XDG_STATE_HOME/<application>   (default ~/.local/state/<application>)
//   Downloads  the XDG download folder as GLib reads it from user-dirs.dirs (default ~/Downloads)
//   temporary  $XDG_RUNTIME_DIR (private to the user), else $TMPDIR (default /tmp):
//              for per-user temporary files
//   data       $XDG_DATA_HOME (default ~/.local/share): what an application installs for the user

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::StandardFolders {

std::filesystem::path home();
std::filesystem::path logs(std::string_view application);
std::filesystem::path downloads();
std::filesystem::path temporary();
std::filesystem::path data();
// A folder's name as file managers show it (its last component in UTF-8,
// whatever the file names' encoding), e.g. "Téléchargements".
std::string displayName(const std::filesystem::path& folder);

}  // namespace tarnwick::StandardFolders
