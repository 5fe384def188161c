#pragma once
// The private folder in which camera services place their sockets:
// $XDG_RUNTIME_DIR/tarnwick-camera, or, without it, $TMPDIR (default /tmp)
// /tarnwick-camera-<uid>. The folder is this user's alone (mode 0700), so
// only the user's own programs can reach a camera service; a folder that
// exists but is a link, belongs to someone else or is open to others is
// refused rather than used.

#include <filesystem>
#include <optional>

#include "Platform/Camera/CameraError.h"

namespace tarnwick::CameraRuntimeFolder {

// Where the folder is for this process's environment.
std::filesystem::path location();
// The folder, created when missing; throws Failure<CameraError> when it can't
// be made or is not private.
std::filesystem::path prepare();
// The folder when it exists and is private; none otherwise.
std::optional<std::filesystem::path> existing();

// A service's socket: the service name followed by ".sock".
inline constexpr const char* socketSuffix = ".sock";

}  // namespace tarnwick::CameraRuntimeFolder
