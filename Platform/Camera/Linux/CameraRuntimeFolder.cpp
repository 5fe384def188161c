/*
 * Derives the folder's path from the environment, then checks what is really at that path before
 * handing it out. prepare creates the folder and throws on failure, while existing only looks;
 * both apply the same privacy test.
 */
#include "Platform/Camera/Linux/CameraRuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/ErrnoText.h"
#include "Base/Error.h"

namespace tarnwick::CameraRuntimeFolder {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;  // relative values are no folder of ours
  return std::string(value);
}

bool isPrivate(const std::filesystem::path& folder) {
  // lstat doesn't follow a link, so a link fails the directory test even when it points to a
  // private folder.
  struct stat info {};
  // The mask covers the group and other bits: mode 0700 passes, 0750 doesn't.
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path location() {
  if (auto runtime = environment("XDG_RUNTIME_DIR")) return std::filesystem::path(*runtime) / "tarnwick-camera";
  const std::string temporary = environment("TMPDIR").value_or("/tmp");
  return std::filesystem::path(temporary) / ("tarnwick-camera-" + std::to_string(::geteuid()));
}

std::filesystem::path prepare() {
  const auto folder = location();
  // An existing folder is no error here; the check below decides whether it is used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    raise(CameraError{CameraError::Code::system, "mkdir " + folder.string() + ": " + errnoText(errno)});
  if (!isPrivate(folder))
    raise(CameraError{CameraError::Code::system, folder.string() + " is not a private folder of this user"});
  return folder;
}

std::optional<std::filesystem::path> existing() {
  auto folder = location();
  if (!isPrivate(folder)) return std::nullopt;
  return folder;
}

}  // namespace tarnwick::CameraRuntimeFolder
