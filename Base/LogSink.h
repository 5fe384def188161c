#pragma once
// Where a component writes its log lines: the system log in a program, a
// capture in tests (Base/Testing/CapturingLogSink.h). The program entry point
// picks the sink and hands it down; nothing else chooses where lines go.
// Sinks are safe to call from any thread.

#include <string_view>

namespace tarnwick {

class LogSink {
 public:
  // As the system log ranks them: fault is a failure of the program itself.
  enum class Level { debug, info, error, fault };

  virtual ~LogSink() = default;
  // False when lines of `level` are dropped, so callers can skip building them.
  virtual bool isEnabled(Level) const { return true; }
  virtual void write(Level level, std::string_view message) = 0;
};

}  // namespace tarnwick
