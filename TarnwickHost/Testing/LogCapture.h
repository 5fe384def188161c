#pragma once
// Redirects the process-wide log to memory while it exists, so a test can
// assert the host's log lines; the previous sink comes back afterwards.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickHost/Control/Log.h"

namespace tarnwick::testing {

class LogCapture {
 public:
  LogCapture() {
    previous_ =
        setLogDestination({[this](std::string_view m) { record(m); }, [this](std::string_view m) { record(m); }});
  }
  ~LogCapture() { setLogDestination(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  // How many lines are exactly `line`.
  std::size_t count(std::string_view line) const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  // How many lines begin with `opening`.
  std::size_t countStartingWith(std::string_view opening) const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(opening, 0) == 0; }));
  }
  void clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }

 private:
  void record(std::string_view message) {
    std::lock_guard guard(mutex_);
    lines_.emplace_back(message);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogDestination previous_;
};

}  // namespace tarnwick::testing
