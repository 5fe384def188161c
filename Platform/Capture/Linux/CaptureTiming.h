#pragma once
// The frame timing every capture backend shares: the interval between
// frames, and presentation times on the steady clock.

#include <algorithm>
#include <chrono>

#include "Base/Clock.h"
#include "Platform/Capture/ScreenCapture.h"

namespace tarnwick {

// The longer of the configuration's minimum frame interval and the display's
// refresh period.
inline Duration captureFrameInterval(const CaptureConfiguration& configuration, double refreshRate) {
  Duration minimum{};
  if (configuration.minimumFrameInterval.isValid() && configuration.minimumFrameInterval.value > 0)
    minimum = seconds(double(configuration.minimumFrameInterval.value) / configuration.minimumFrameInterval.timescale);
  const Duration refresh = refreshRate > 0 ? seconds(1.0 / refreshRate) : Duration{};
  return std::max(minimum, refresh);
}

// Presentation times count microseconds of the steady clock, so adding a
// frame interval of 1/N s stays exact in 32-bit timescales.
inline MediaTime capturePresentationTime(TimePoint t) {
  return {std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count(), 1'000'000};
}

}  // namespace tarnwick
