#pragma once
// Product names from which user-visible texts are built.

#include <string_view>

namespace tarnwick::Branding {

inline constexpr std::string_view productName = "Tarnwick";
inline constexpr std::string_view hostAppName = "Tarnwick Host";

}  // namespace tarnwick::Branding
