#pragma once
// The system log (the platform's unified log). Entries carry the message as
// one public string; the subsystem and category are fixed per handle.

#include <string_view>

namespace tarnwick {

class SystemLog {
 public:
  enum class Level { debug, info };

  virtual ~SystemLog() = default;
  virtual bool isEnabled(Level level) const = 0;
  virtual void write(Level level, std::string_view message) = 0;
};

}  // namespace tarnwick
