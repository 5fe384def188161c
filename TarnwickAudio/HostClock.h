#pragma once
// The host clock the plug-in's zero time stamps are measured in. The audio
// server and the plug-in read the same clock: on Linux CLOCK_MONOTONIC in
// nanoseconds (timebase 1/1). Tests substitute a manual clock.

#include <cstdint>

namespace tarnwick::audio {

class HostClock {
 public:
  struct Timebase {
    uint32_t numerator = 1;  // host ticks times numerator / denominator = nanoseconds
    uint32_t denominator = 1;
  };
  virtual ~HostClock() = default;
  virtual uint64_t now() const = 0;
  virtual Timebase timebase() const = 0;
};

// CLOCK_MONOTONIC in nanoseconds.
const HostClock& monotonicHostClock();

}  // namespace tarnwick::audio
