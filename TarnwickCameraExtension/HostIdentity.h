#pragma once
// The host application as the sink stream recognises it: the same user as
// this program, running the host's executable. Only the host may write
// frames into the camera; any other program of the user may read it.

#include <sys/types.h>

#include <string>

#include "Platform/Camera/CameraExtensionClient.h"

namespace tarnwick {

struct HostIdentity {
  uid_t uid = 0;
  std::string executablePath;  // canonical; empty admits nobody

  bool admits(const CameraExtensionClient& client) const {
    return !executablePath.empty() && client.uid == uid && client.executablePath == executablePath;
  }
};

}  // namespace tarnwick
