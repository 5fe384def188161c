#pragma once
// Scroll and zoom amounts cut into whole wheel steps, the rest carried to
// the next event: the Linux input sinks turn pixels and magnification into
// wheel steps alike.

#include <algorithm>
#include <cmath>

namespace tarnwick {

// Whole steps of `step` in `*remainder`, taken out of it; at most `limit`
// are returned, the rest is dropped.
inline int takeSteps(double* remainder, double step, int limit) {
  // A hair of tolerance, so that 0.1 + 0.1 + 0.1 zoom steps count as three.
  const double whole = std::trunc(*remainder / step + std::copysign(1e-9, *remainder));
  *remainder -= whole * step;
  return static_cast<int>(std::clamp(whole, -static_cast<double>(limit), static_cast<double>(limit)));
}

}  // namespace tarnwick
