/*
 * Asks mutter for its display state and returns the connector of the first screen-cast monitor
 * whose current mode has exactly the given size and which belongs to a logical monitor; without a
 * bus or a state the answer is nullopt.
 */
#include "bench/RealHost/ScreenCastMonitor.h"

#include "Platform/Mutter/Linux/MutterBus.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"

namespace tarnwick::bench {

std::optional<std::string> screenCastMonitor(int width, int height) {
  auto bus = MutterBus::open();
  auto state = bus ? MutterDisplayState::read(*bus) : std::nullopt;
  if (!state) return std::nullopt;
  for (const auto& monitor : state->monitors) {
    const MutterMode* mode = monitor.currentMode();
    if (monitor.isScreenCastMonitor() && mode && mode->width == width && mode->height == height &&
        state->logicalMonitorOf(monitor.connector))
      return monitor.connector;
  }
  return std::nullopt;
}

}  // namespace tarnwick::bench
