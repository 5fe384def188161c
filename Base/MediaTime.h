#pragma once
// A rational time as media samples are stamped with it (encoded video,
// camera frames): value over timescale seconds. A timescale of 0 marks an
// invalid time (a sample's decode time when it has none).

#include <chrono>
#include <cstdint>

#include "Base/Clock.h"

namespace tarnwick {

struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;

  static constexpr MediaTime invalid() { return {}; }
  constexpr bool isValid() const { return timescale > 0; }
  constexpr double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0.0; }
  friend constexpr bool operator==(const MediaTime&, const MediaTime&) = default;
};

// The host clock's time: the monotonic clock every process on the machine
// shares (CLOCK_MONOTONIC behind steadyClock()), in nanoseconds. Tests pass
// their manual clock.
inline std::uint64_t hostTimeNanoseconds(const Clock& clock) {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch());
  return sinceEpoch.count() < 0 ? 0 : static_cast<std::uint64_t>(sinceEpoch.count());
}

inline MediaTime hostTime(const Clock& clock) {
  return {static_cast<std::int64_t>(hostTimeNanoseconds(clock)), 1'000'000'000};
}

}  // namespace tarnwick
