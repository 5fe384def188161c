/*
 * Turns the display system's online displays into the list that screen capture reads. The displays
 * are queried on each call of the returned function, not when it is made.
 */
#include "TarnwickHost/Streaming/CaptureDisplayLookup.h"

#include <vector>

namespace tarnwick {

CaptureDisplayLookup captureDisplayLookup(DisplaySystem& displays) {
  return [&displays] {
    std::vector<CaptureDisplay> found;
    const DisplayID main = displays.mainDisplay();
    for (const DisplayID id : displays.onlineDisplays()) {
      const auto area = displays.captureArea(id);
      // A display without a capture area is left out, so the list can be shorter than the online
      // one, or empty.
      if (!area) continue;
      // A display whose mode is unknown is read at the usual 60 Hz.
      const auto rect = [](const DisplayRect& r) {
        return CaptureRect{r.x, r.y, static_cast<std::int32_t>(r.width), static_cast<std::int32_t>(r.height)};
      };
      const CaptureRect bounds = rect(area->rootBounds);
      std::optional<CaptureRect> shown;
      if (area->shownRootBounds) shown = rect(*area->shownRootBounds);
      found.push_back({id, bounds.x, bounds.y, bounds.width, bounds.height,
                       area->refreshRate > 0 ? area->refreshRate : 60.0, id == main, shown});
    }
    return found;
  };
}

}  // namespace tarnwick
