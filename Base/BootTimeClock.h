#pragma once
// A monotonic clock that keeps running while the system sleeps
// (CLOCK_BOOTTIME), for ages that must count the time asleep.

#include <time.h>

#include "Base/Clock.h"

namespace tarnwick {

class BootTimeClock final : public Clock {
 public:
  TimePoint now() const override {
    timespec value{};
    ::clock_gettime(CLOCK_BOOTTIME, &value);
    return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::seconds(value.tv_sec) +
                                                          std::chrono::nanoseconds(value.tv_nsec)));
  }
};

}  // namespace tarnwick
