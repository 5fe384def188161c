/*
 * Supplies the default host clock, a single shared object created on first use that reads
 * CLOCK_MONOTONIC as nanoseconds, so changes to the wall clock never move it.
 */
#include "TarnwickAudio/HostClock.h"

#include <time.h>

namespace tarnwick::audio {

namespace {
class MonotonicHostClock final : public HostClock {
 public:
  uint64_t now() const override {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return uint64_t(time.tv_sec) * 1'000'000'000u + uint64_t(time.tv_nsec);
  }
  Timebase timebase() const override { return {1, 1}; }
};
}  // namespace

const HostClock& monotonicHostClock() {
  static const MonotonicHostClock clock;
  return clock;
}

}  // namespace tarnwick::audio
