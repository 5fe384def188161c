/*
 * Keeps a first-seen time per display and replaces the whole table on each call.
 */
#include "HostCore/DisplaySettling.h"

#include <limits>

namespace tarnwick {

DisplaySettling::DisplaySettling(std::span<const std::uint32_t> displays) {
  // Minus infinity makes the elapsed time infinite, so these displays pass at any finite `now`.
  for (std::uint32_t id : displays) firstSeen.emplace(id, -std::numeric_limits<double>::infinity());
}

std::unordered_set<std::uint32_t> DisplaySettling::settled(std::span<const std::uint32_t> displays, double now) {
  std::unordered_map<std::uint32_t, double> seen;
  std::unordered_set<std::uint32_t> result;
  for (std::uint32_t id : displays) {
    const auto known = firstSeen.find(id);
    const double since = known != firstSeen.end() ? known->second : now;
    // A repeated id fails to insert and is skipped.
    if (!seen.emplace(id, since).second) continue;
    if (now - since >= settleTime) result.insert(id);
  }
  // Displays missing from this call are not in `seen`, so the swap forgets them.
  firstSeen = std::move(seen);
  return result;
}

}  // namespace tarnwick
