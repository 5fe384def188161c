#pragma once
// Display origins in the global display space, and the shift that makes a
// chosen display the main one (the main display is the one at (0, 0)).

#include <cstdint>
#include <map>
#include <optional>

namespace tarnwick {

struct DisplayOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const DisplayOrigin&, const DisplayOrigin&) = default;
};

using DisplayOrigins = std::map<std::uint32_t, DisplayOrigin>;

// Every origin shifted by the new main display's origin, so that it ends at
// (0, 0) and the others keep their places relative to it. None (nothing to
// change) when the map is empty, lacks the display, or the display is already
// at (0, 0). A shifted coordinate beyond the 32-bit range saturates.
std::optional<DisplayOrigins> relativeOrigins(const DisplayOrigins& origins, std::uint32_t newMainDisplay);

}  // namespace tarnwick
