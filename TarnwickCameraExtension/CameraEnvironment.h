#pragma once
// What the camera's sources are given by the program's entry (or a test):
// names, queues, clocks, the log and the host's identity.

#include <functional>
#include <optional>
#include <string_view>

#include "Base/LogSink.h"
#include "Base/SerialQueue.h"
#include "Platform/Camera/SharedImage.h"
#include "TarnwickCameraExtension/CameraIdentity.h"
#include "TarnwickCameraExtension/HostIdentity.h"

namespace tarnwick {

struct CameraEnvironment {
  CameraNames names;
  // "TarnwickCamera.frames": the pacing timer, the latest frame and the placeholder.
  SerialQueue& frames;
  // Where the sink's consume loop waits before asking an empty queue again.
  SerialQueue& retries;
  // Measures a frame's freshness; keeps running while the system sleeps.
  const Clock& uptime;
  LogSink& log;
  HostIdentity host;
  std::function<std::optional<SharedImage>(std::string_view appName)> drawPlaceholder;
};

}  // namespace tarnwick
