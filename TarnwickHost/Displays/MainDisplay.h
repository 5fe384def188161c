#pragma once
// The main display: the one at (0, 0) of the global display space. The host
// lends that role to its virtual display when nothing can mirror it, and
// gives it back to the display the user had chosen, also across runs of the
// application (the setting "mainDisplayToRestore").

#include <asio/awaitable.hpp>
#include <optional>

#include "Platform/Display/DisplaySystem.h"
#include "Platform/Settings/SettingsStore.h"
#include "TarnwickHost/Displays/DisplayServices.h"

namespace tarnwick {

inline constexpr const char* mainDisplayToRestoreKey = "mainDisplayToRestore";

// Moves every active, non-mirroring display's origin so that `display` lands
// at (0, 0), in one transaction; false when nothing changed.
bool makeMain(DisplaySystem& displays, DisplayID display);

// The setting; a value that is not an integer, or not a 32-bit display id, reads as absent.
std::optional<DisplayID> savedMainDisplay(const SettingsStore& settings);
void setSavedMainDisplay(SettingsStore& settings, std::optional<DisplayID> display);

// Gives the role back to the remembered display once no virtual display of
// the host holds it, and forgets it.
void restoreMainDisplay(DisplayServices& services);

// After a virtual display was removed: waits up to 3 seconds (30 passes of
// 0.1 s on the main queue's clock) for it to go offline, then restores.
asio::awaitable<void> restoreMainDisplayAfterRemoval(DisplayServices& services, DisplayID removed);

// At start-up, after a handed-over display was picked up: when a display is
// remembered, waits up to 3 seconds for the host's virtual displays of an
// earlier run to go, then restores.
asio::awaitable<void> restoreMainDisplayAtStartup(DisplayServices& services);

}  // namespace tarnwick
