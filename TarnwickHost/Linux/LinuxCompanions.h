#pragma once
// The companion programs the host supervises on Linux: the camera extension
// and the audio plug-in's host, each ready once its devices appear.

#include <filesystem>
#include <vector>

#include "Platform/AudioDevices/AudioDevices.h"
#include "Platform/Camera/CameraSystem.h"
#include "Platform/Extensions/Linux/SupervisedExtensionRequests.h"

namespace tarnwick {

// `devices` and `cameras` must outlive the programs' supervision.
std::vector<SupervisedExtensionRequests::Extension> companionPrograms(const std::filesystem::path& executable,
                                                                      const std::filesystem::path& dataFolder,
                                                                      AudioDevices& devices, CameraSystem& cameras);

}  // namespace tarnwick
