/*
 * Records log lines in call order, with one mutex guarding both the lines and the switched-off
 * levels, so threads can log while a test reads copies.
 */
#pragma once
// Keeps every line written, for tests; levels can be switched off.

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Base/LogSink.h"

namespace tarnwick {

class CapturingLogSink final : public LogSink {
 public:
  bool isEnabled(Level level) const override {
    std::lock_guard lock(mutex_);
    return !disabled_.contains(level);
  }
  // Does not consult `disabled_`: a line at a switched-off level is still kept if the caller
  // writes it without asking isEnabled() first.
  void write(Level level, std::string_view message) override {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(level, std::string(message));
  }
  void setEnabled(Level level, bool enabled) {
    std::lock_guard lock(mutex_);
    if (enabled) {
      disabled_.erase(level);
    } else {
      disabled_.insert(level);
    }
  }
  std::vector<std::pair<Level, std::string>> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : entries_) out.push_back(entry.second);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  // Holds the levels switched off, so an empty set means that every level is enabled.
  std::set<Level> disabled_;
  std::vector<std::pair<Level, std::string>> entries_;
};

}  // namespace tarnwick
