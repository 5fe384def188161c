#pragma once
// What the host's display code works with: the display system, the main
// queue on which every display operation but create and reshape runs (its
// clock also times settling and the waits), the user's settings, the log, and
// the program to start as a virtual-display helper.

#include <filesystem>
#include <functional>
#include <string_view>

#include "Base/SerialQueue.h"
#include "Platform/Display/DisplaySystem.h"
#include "Platform/Settings/SettingsStore.h"

namespace tarnwick {

struct DisplayServices {
  DisplaySystem& displays;
  SerialQueue& mainQueue;
  SettingsStore& settings;
  std::function<void(std::string_view)> log;
  // The running program; empty when it cannot be located.
  std::filesystem::path helperExecutable;
};

}  // namespace tarnwick
