#pragma once
// Where the host put its virtual display on the X screen: the first active
// CRTC showing a picture of the given size, read through RandR.

#include <optional>
#include <string>

#include "bench/ScreenPipeline/ScreenPipeline.h"

namespace tarnwick::bench {

std::optional<Region> displayRegion(const std::string& display, int width, int height);

}  // namespace tarnwick::bench
