#pragma once
// Opening the program again once this process has exited.

#include <optional>
#include <string>

namespace tarnwick {

class Relauncher {
 public:
  virtual ~Relauncher() = default;

  // Starts a watcher that waits until this process has exited and then opens
  // the program again; returns at once. The error's text when the watcher
  // could not be started (then nothing will reopen the program).
  virtual std::optional<std::string> reopenAfterExit() = 0;
};

}  // namespace tarnwick
