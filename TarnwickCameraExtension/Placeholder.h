#pragma once
// The picture the camera shows while no frame from the host is fresh: a dark
// green-gray 1280 x 720 BGRA frame with one centred line of light-gray text
// telling the user where to turn the camera on.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Camera/SharedImage.h"

namespace tarnwick {

std::string placeholderText(std::string_view appName);
// None when the picture can't be made.
std::optional<SharedImage> makePlaceholder(std::string_view appName);

}  // namespace tarnwick
