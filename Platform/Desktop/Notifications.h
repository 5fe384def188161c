#pragma once
// The desktop's user notifications: a permission answer and immediate,
// never-merged notifications with the default sound.

#include <string>

#include "Base/UniqueFunction.h"

namespace tarnwick {

struct UserNotification {
  std::string identifier;  // unique per notification, so nothing is replaced
  std::string title;
  std::string body;  // plain text; backends escape it where servers read markup
  bool defaultSound = true;
};

class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  // Asks whether notifications may be shown; `answer` runs once, on any thread.
  virtual void requestAuthorization(UniqueFunction<void(bool granted)> answer) = 0;
  // Posts at once. Failures are not reported.
  virtual void add(const UserNotification& notification) = 0;
};

}  // namespace tarnwick
