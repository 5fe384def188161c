#pragma once
// Where the camera extension logs: the system log in the program, a capture
// in tests.

#include <string_view>

namespace tarnwick {

class CameraLog {
 public:
  enum class Level { info, error, fault };

  virtual ~CameraLog() = default;
  virtual void write(Level level, std::string_view message) = 0;
};

}  // namespace tarnwick
