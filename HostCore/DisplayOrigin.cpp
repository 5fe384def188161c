/*
 * Re-bases a map of display origins on one chosen display, clamping each coordinate to 32 bits.
 */
#include "HostCore/DisplayOrigin.h"

#include <algorithm>
#include <limits>

namespace tarnwick {

namespace {

std::int32_t saturatedDifference(std::int32_t a, std::int32_t b) {
  // Subtracting in 64 bits cannot overflow: the largest 32-bit value minus -10 is formed in full,
  // then clamped.
  const std::int64_t d = std::int64_t{a} - std::int64_t{b};
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<DisplayOrigins> relativeOrigins(const DisplayOrigins& origins, std::uint32_t newMainDisplay) {
  const auto main = origins.find(newMainDisplay);
  if (main == origins.end()) return std::nullopt;
  const DisplayOrigin shift = main->second;
  if (shift == DisplayOrigin{}) return std::nullopt;
  DisplayOrigins shifted;
  // The map iterates in ascending id order, so each new entry belongs at the end, as the hint
  // says.
  for (const auto& [id, origin] : origins)
    shifted.emplace_hint(shifted.end(), id,
                         DisplayOrigin{saturatedDifference(origin.x, shift.x), saturatedDifference(origin.y, shift.y)});
  return shifted;
}

}  // namespace tarnwick
