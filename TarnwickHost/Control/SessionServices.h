#pragma once
// The process-wide services a streaming session uses, handed to each
// connection by the controller's owner. Each outlives every connection.

#include <functional>
#include <optional>
#include <string>

#include "Platform/Desktop/PowerManagement.h"
#include "Platform/Settings/SettingsStore.h"
#include "TarnwickHost/Control/Services/Bridging.h"
#include "TarnwickHost/Control/Services/Desktop.h"
#include "TarnwickHost/Control/Services/Displays.h"
#include "TarnwickHost/Control/Services/Streaming.h"

namespace tarnwick {

struct SessionServices {
  control::StreamMaking& streaming;
  control::Displays& displays;
  control::CameraBridge& cameraFeed;
  control::SoundBridge& macAudio;
  control::SessionDesktop& desktop;
  PowerManagement& power;
  // The feature switches are read from here at each use.
  const SettingsStore& settings;
  // Whether the host may inject input (on X11: the XTest extension exists).
  std::function<bool()> isTrustedForAccessibility;
  // Whether both of the audio plug-in's devices exist.
  std::function<bool()> audioDevicesPresent;
  // The computer's name for the welcome; none: "Mac".
  std::function<std::optional<std::string>()> computerName;
};

}  // namespace tarnwick
