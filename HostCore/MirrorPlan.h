#pragma once
// Which of the Mac's own displays are mirrored onto a session's display.

#include <cstdint>
#include <span>
#include <vector>

#include "HostCore/DisplayDescription.h"

namespace tarnwick {

namespace MirrorPlan {

// The ids, in input order, of the built-in and stand-in displays that are
// neither the virtual display itself nor already mirroring it.
std::vector<std::uint32_t> targets(std::span<const DisplayDescription> displays, std::uint32_t virtualDisplay);

}  // namespace MirrorPlan

}  // namespace tarnwick
