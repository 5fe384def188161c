#pragma once
// Records system-log entries for tests; levels can be switched off.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Desktop/SystemLog.h"

namespace tarnwick {

class CapturingSystemLog final : public SystemLog {
 public:
  bool isEnabled(Level level) const override {
    std::lock_guard lock(mutex_);
    return level == Level::debug ? debugEnabled_ : infoEnabled_;
  }
  void write(Level level, std::string_view message) override {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(level, std::string(message));
  }
  void setEnabled(Level level, bool enabled) {
    std::lock_guard lock(mutex_);
    (level == Level::debug ? debugEnabled_ : infoEnabled_) = enabled;
  }
  std::vector<std::pair<Level, std::string>> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  bool debugEnabled_ = true;
  bool infoEnabled_ = true;
  std::vector<std::pair<Level, std::string>> entries_;
};

}  // namespace tarnwick
