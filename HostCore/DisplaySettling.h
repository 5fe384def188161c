#pragma once
// Tells which online displays have been there long enough (settleTime) to be
// reconfigured. Displays online when the value is made count as settled at
// once; one that appears later waits, and one that goes away and comes back
// waits again from its return. Owned by one virtual display, whose owner
// serialises the calls.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick {

struct DisplaySettling {
  static constexpr double settleTime = 3.0;  // seconds

  // Display id -> seconds on the caller's monotonic clock at which it was
  // first seen online without a gap; -infinity for the displays given here.
  std::unordered_map<std::uint32_t, double> firstSeen;

  explicit DisplaySettling(std::span<const std::uint32_t> displays);

  // Forgets displays no longer listed, enters new ones at `now`, and returns
  // those online for at least settleTime. A repeated id counts once.
  std::unordered_set<std::uint32_t> settled(std::span<const std::uint32_t> displays, double now);
};

}  // namespace tarnwick
