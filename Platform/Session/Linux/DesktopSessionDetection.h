#pragma once
// Which desktop the host serves in this login session, decided once at
// start-up from the session's environment and what answers: a Wayland
// session with mutter's screen casts on the session bus is GNOME on
// Wayland; an X display is X11 (also when there is no desktop at all: the
// host then brings up its own X server); a Wayland session of another
// desktop is not served, and the choice says so in one line.

#include <optional>
#include <string>

namespace tarnwick {

enum class DesktopBackends { x11, gnomeWayland };

// What the decision reads of the session.
struct DesktopSessionFacts {
  std::string sessionType;        // XDG_SESSION_TYPE
  std::string waylandDisplay;     // WAYLAND_DISPLAY
  std::string currentDesktop;     // XDG_CURRENT_DESKTOP
  bool xDisplayUsable = false;    // $DISPLAY accepts a connection
  bool mutterScreenCast = false;  // org.gnome.Mutter.ScreenCast has an owner on the session bus
};

struct DesktopSessionChoice {
  std::optional<DesktopBackends> backends;  // none: this session is not served
  std::string refusal;                      // with none: the line telling the user why
};

// The desktops this host serves, as the refusal names them.
inline constexpr const char* servedDesktops = "X11 sessions and GNOME on Wayland";

DesktopSessionChoice chooseDesktopBackends(const DesktopSessionFacts& facts);
// The name of a backend set, for the log.
const char* describe(DesktopBackends backends);
// Reads the environment and asks the X display and the session bus.
DesktopSessionFacts readDesktopSessionFacts();

}  // namespace tarnwick
