#pragma once
// Where the host's virtual display is on GNOME: the connector of the
// monitor of the given size that a screen cast made, as mutter's display
// configuration on the session bus reports it.

#include <optional>
#include <string>

namespace tarnwick::bench {

std::optional<std::string> screenCastMonitor(int width, int height);

}  // namespace tarnwick::bench
