#include "HostCore/DisplayMapping.h"

#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

// Rounds half away from zero and saturates at the ends of the 64-bit range.
std::int64_t saturatedRound(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double limit = 9223372036854775808.0;
  if (rounded >= limit) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

double GlobalRect::minX() const { return width < 0 ? x + width : x; }
double GlobalRect::minY() const { return height < 0 ? y + height : y; }

double DisplayMapping::scale() const {
  if (!(bounds.width > 0)) return 1.0;
  if (videoWidth <= 0) return 1.0;
  return static_cast<double>(videoWidth) / bounds.width;
}

GlobalPoint DisplayMapping::globalPoint(std::int64_t x, std::int64_t y) const {
  const double s = scale();
  return {bounds.minX() + static_cast<double>(x) / s, bounds.minY() + static_cast<double>(y) / s};
}

std::pair<std::int64_t, std::int64_t> DisplayMapping::videoPoint(GlobalPoint p) const {
  const double s = scale();
  const std::int64_t vx = saturatedRound((p.x - bounds.minX()) * s);
  const std::int64_t vy = saturatedRound((p.y - bounds.minY()) * s);
  return {vx, vy};
}

}  // namespace tarnwick
