#pragma once
// Time source for queues, timers and timeouts. Everything that sleeps or
// measures elapsed time asks the clock of the queue it runs on, so tests can
// substitute ManualClock and run long waits in virtual time.

#include <chrono>

namespace tarnwick {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// The process's monotonic clock.
const Clock& steadyClock();

// Converts a number of seconds (as the system's settings and timings state
// them) to a Duration without losing sub-microsecond precision.
constexpr Duration seconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

}  // namespace tarnwick
