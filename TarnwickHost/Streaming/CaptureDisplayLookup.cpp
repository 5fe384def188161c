#include "TarnwickHost/Streaming/CaptureDisplayLookup.h"

#include <vector>

namespace tarnwick {

CaptureDisplayLookup captureDisplayLookup(DisplaySystem& displays) {
  return [&displays] {
    std::vector<CaptureDisplay> found;
    const DisplayID main = displays.mainDisplay();
    for (const DisplayID id : displays.onlineDisplays()) {
      const auto area = displays.captureArea(id);
      if (!area) continue;
      // A display whose mode is unknown is read at the usual 60 Hz.
      found.push_back({id, area->rootBounds.x, area->rootBounds.y, static_cast<std::int32_t>(area->rootBounds.width),
                       static_cast<std::int32_t>(area->rootBounds.height),
                       area->refreshRate > 0 ? area->refreshRate : 60.0, id == main});
    }
    return found;
  };
}

}  // namespace tarnwick
