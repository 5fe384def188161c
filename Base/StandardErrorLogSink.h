#pragma once
// Writes each line to standard error as "<prefix>: <message>", for helper
// programs whose output their parent keeps.

#include <cstdio>
#include <string>

#include "Base/LogSink.h"

namespace tarnwick {

class StandardErrorLogSink final : public LogSink {
 public:
  explicit StandardErrorLogSink(std::string prefix) : prefix_(std::move(prefix)) {}
  void write(Level, std::string_view message) override {
    // One call per line, so lines of several threads do not interleave.
    std::fprintf(stderr, "%s: %.*s\n", prefix_.c_str(), static_cast<int>(message.size()), message.data());
  }

 private:
  std::string prefix_;
};

}  // namespace tarnwick
