/*
 * Appends each message with its level to one list under a mutex, so threads may log while a test
 * reads.
 */
#pragma once
// Keeps every line written, for tests.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Camera/CameraLog.h"

namespace tarnwick {

class CapturingCameraLog final : public CameraLog {
 public:
  void write(Level level, std::string_view message) override {
    std::lock_guard guard(mutex_);
    lines_.emplace_back(level, std::string(message));
  }
  // Returns a copy made under the lock, as a reference would be read while another thread appends.
  std::vector<std::pair<Level, std::string>> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) out.push_back(line.second);
    return out;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<Level, std::string>> lines_;
};

}  // namespace tarnwick
