#pragma once
// A clock that moves only when told to, for tests in virtual time. It starts
// at an arbitrary fixed point well after the epoch, so code may subtract
// durations from now() freely.

#include <atomic>

#include "Base/Clock.h"

namespace tarnwick {

class ManualClock final : public Clock {
 public:
  TimePoint now() const override { return TimePoint(Duration(ticks_.load(std::memory_order_acquire))); }
  // Moves the clock forward; a negative duration is ignored.
  void advance(Duration by) {
    if (by > Duration::zero()) ticks_.fetch_add(by.count(), std::memory_order_acq_rel);
  }
  // Moves the clock forward to `time` if it is later than now.
  void advanceTo(TimePoint time) {
    auto target = time.time_since_epoch().count();
    auto current = ticks_.load(std::memory_order_acquire);
    while (current < target && !ticks_.compare_exchange_weak(current, target, std::memory_order_acq_rel)) {
    }
  }

 private:
  static constexpr Duration start = std::chrono::hours(1000);
  std::atomic<Duration::rep> ticks_{start.count()};
};

}  // namespace tarnwick
