#pragma once
// Whether the program opens when the user logs in: register, unregister and
// the current status. Failures come back as the error's text, for the log.

#include <optional>
#include <string>

namespace tarnwick {

class LoginItem {
 public:
  virtual ~LoginItem() = default;

  // Makes the program open at login; the error's text when that failed.
  virtual std::optional<std::string> registerItem() = 0;
  // Stops the program opening at login (nothing to do counts as done); the
  // error's text when that failed.
  virtual std::optional<std::string> unregisterItem() = 0;
  // True when the program will open at the next login.
  virtual bool isEnabled() = 0;
};

}  // namespace tarnwick
