/*
 * In one pass, exclusion comes before selection, so a built-in display already mirroring the
 * virtual one is skipped; with no match the result is empty.
 */
#include "HostCore/MirrorPlan.h"

namespace tarnwick {

std::vector<std::uint32_t> MirrorPlan::targets(std::span<const DisplayDescription> displays,
                                               std::uint32_t virtualDisplay) {
  std::vector<std::uint32_t> ids;
  for (const DisplayDescription& display : displays) {
    if (display.id == virtualDisplay || display.mirrors == virtualDisplay) continue;
    if (display.isBuiltin || display.vendor == standInVendor) ids.push_back(display.id);
  }
  return ids;
}

}  // namespace tarnwick
