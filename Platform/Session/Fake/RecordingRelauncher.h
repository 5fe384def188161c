#pragma once
// Counts relaunch requests and fails with a settable text.

#include <optional>
#include <string>

#include "Platform/Session/Relauncher.h"

namespace tarnwick {

class RecordingRelauncher final : public Relauncher {
 public:
  std::optional<std::string> reopenAfterExit() override {
    ++requests;
    return failure;
  }

  std::optional<std::string> failure;
  int requests = 0;
};

}  // namespace tarnwick
