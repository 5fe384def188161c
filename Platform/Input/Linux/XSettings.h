#pragma once
// Reading the desktop's XSETTINGS (the settings a desktop's settings
// manager publishes on the _XSETTINGS_S<screen> selection).

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarnwick {

// The integer setting `name` in the bytes of an _XSETTINGS_SETTINGS
// property; none when it is absent, not an integer or the bytes are damaged.
std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> property, std::string_view name);

// The integer setting `name` of the settings manager of `screen`; none when
// no manager runs or it does not publish the setting.
std::optional<std::int32_t> readXSettingsInteger(xcb_connection_t* connection, int screen, std::string_view name);

}  // namespace tarnwick
