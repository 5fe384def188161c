/*
 * Moves the main display role by shifting the origins of the whole arrangement, and remembers who
 * held it before. takeMain() stores the previous holder in the object and in the settings;
 * restoreMain() works from the object, restoreMainDisplay() from the setting, which can outlast
 * the process. The two coroutines poll for a limited time for virtual displays to go, then call
 * restoreMainDisplay() either way.
 */
#include "TarnwickHost/Displays/MainDisplay.h"

#include <algorithm>
#include <limits>

#include "Base/Coroutines.h"
#include "HostCore/DisplayOrigin.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

namespace tarnwick {

namespace {

// Clamps instead of wrapping: 3000000000 becomes 2147483647, not a negative coordinate.
std::int32_t truncated(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

bool makeMain(DisplaySystem& displays, DisplayID display) {
  DisplayOrigins arrangement;
  for (DisplayID id : displays.onlineDisplays()) {
    const auto s = displays.state(id);
    if (!s || !s->isActive || s->mirrors != 0) continue;
    arrangement[id] = DisplayOrigin{truncated(s->bounds.x), truncated(s->bounds.y)};
  }
  const auto shifted = relativeOrigins(arrangement, display);
  if (!shifted) return false;
  auto configuration = displays.beginConfiguration();
  if (!configuration) return false;
  for (const auto& [id, origin] : *shifted) configuration->configureOrigin(id, origin.x, origin.y);
  return configuration->complete() == 0;
}

std::optional<DisplayID> savedMainDisplay(const SettingsStore& settings) {
  const auto value = settings.integer(mainDisplayToRestoreKey);
  if (!value || *value < 0 || *value > std::numeric_limits<DisplayID>::max()) return std::nullopt;
  return static_cast<DisplayID>(*value);
}

void setSavedMainDisplay(SettingsStore& settings, std::optional<DisplayID> display) {
  if (display)
    settings.set(mainDisplayToRestoreKey, static_cast<std::int64_t>(*display));
  else
    settings.remove(mainDisplayToRestoreKey);
}

void restoreMainDisplay(DisplayServices& services) {
  DisplaySystem& displays = services.displays;
  const auto saved = savedMainDisplay(services.settings);
  if (!saved) return;
  const DisplayID current = displays.mainDisplay();
  // A virtual display still holds the role, so the setting is kept for a later call.
  if (displays.vendor(current) == virtualDisplayVendor && displays.isOnline(current)) return;
  // Forgotten before the attempt, so an offline display or a failed makeMain() is not tried again
  // later.
  setSavedMainDisplay(services.settings, std::nullopt);
  if (*saved == current || !displays.isOnline(*saved)) return;
  if (makeMain(displays, *saved))
    services.log("Display " + std::to_string(*saved) + " is the main display again (macOS had picked " +
                 std::to_string(current) + ")");
}

asio::awaitable<void> restoreMainDisplayAfterRemoval(DisplayServices& services, DisplayID removed) {
  if (!savedMainDisplay(services.settings)) co_return;
  // Once the display is offline, the remaining passes run through without sleeping.
  for (int pass = 0; pass < 30; ++pass)
    if (services.displays.isOnline(removed)) co_await sleepFor(seconds(0.1));
  restoreMainDisplay(services);
}

asio::awaitable<void> restoreMainDisplayAtStartup(DisplayServices& services) {
  if (!savedMainDisplay(services.settings)) co_return;
  DisplaySystem& displays = services.displays;
  for (int pass = 0; pass < 30; ++pass) {
    const auto online = displays.onlineDisplays();
    if (std::any_of(online.begin(), online.end(),
                    [&](DisplayID id) { return displays.vendor(id) == virtualDisplayVendor; }))
      co_await sleepFor(seconds(0.1));
  }
  restoreMainDisplay(services);
}

void VirtualDisplay::takeMain() {
  if (tookMain) return;
  // Set before the outcome is known: even after a failed attempt, further calls do nothing until
  // restoreMain() clears it.
  tookMain = true;
  DisplaySystem& displays = services_.displays;
  const DisplayID current = displays.mainDisplay();
  if (current == displayID || displays.mirrorsDisplay(current) == displayID) return;
  const auto saved = savedMainDisplay(services_.settings);
  // A remembered display that is online wins over the current one. With 5 saved and another
  // virtual display 9 now main, 5 stays the display to return to.
  const DisplayID previous = saved && displays.isOnline(*saved) ? *saved : current;
  if (!makeMain(displays, displayID)) return;
  previousMain = previous;
  setSavedMainDisplay(services_.settings, previous);
  services_.log("Virtual display " + std::to_string(displayID) + " is the main display in place of " +
                std::to_string(previous));
}

void VirtualDisplay::restoreMain() {
  tookMain = false;
  if (!previousMain) return;
  // Emptied before use, so the role is given back once. The setting is left for
  // restoreMainDisplay() to clear.
  const DisplayID previous = *std::exchange(previousMain, std::nullopt);
  if (makeMain(services_.displays, previous))
    services_.log("Display " + std::to_string(previous) + " is the main display again");
}

}  // namespace tarnwick
