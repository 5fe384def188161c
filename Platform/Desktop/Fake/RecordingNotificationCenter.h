/*
 * Stands in for the notification service in tests: add() stores copies under a mutex and posted()
 * returns a snapshot of them, while requestAuthorization() counts the request and answers from the
 * granted flag before it returns.
 */
#pragma once
// Records notifications; the permission answer is settable.

#include <mutex>
#include <vector>

#include "Platform/Desktop/Notifications.h"

namespace tarnwick {

class RecordingNotificationCenter final : public NotificationCenter {
 public:
  void requestAuthorization(UniqueFunction<void(bool granted)> answer) override {
    ++authorizationRequests;
    answer(granted);
  }
  void add(const UserNotification& n) override {
    std::lock_guard guard(mutex_);
    posted_.push_back(n);
  }
  std::vector<UserNotification> posted() const {
    std::lock_guard guard(mutex_);
    return posted_;
  }

  bool granted = true;
  int authorizationRequests = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<UserNotification> posted_;
};

}  // namespace tarnwick
