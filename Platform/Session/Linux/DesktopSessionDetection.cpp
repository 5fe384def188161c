/*
 * Works out which desktop backends fit the login session. Reading and deciding are separate: one
 * function collects facts from the environment, a trial X connection and the session bus, and the
 * other turns such facts into a backend set or a refusal without touching the system. That lets
 * the decision run on invented sessions.
 */
#include "Platform/Session/Linux/DesktopSessionDetection.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "Platform/Mutter/Linux/MutterBus.h"

namespace tarnwick {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool xDisplayAnswers() {
  if (environment("DISPLAY").empty()) return false;
  // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
  // object is released either way.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool usable = !xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  return usable;
}

}  // namespace

DesktopSessionChoice chooseDesktopBackends(const DesktopSessionFacts& facts) {
  // A stated type of "wayland" or "x11" settles it. Otherwise, say with an empty type, a Wayland
  // display counts only when no X display answers.
  const bool wayland = facts.sessionType == "wayland" ||
                       (facts.sessionType != "x11" && !facts.waylandDisplay.empty() && !facts.xDisplayUsable);
  if (!wayland) return {DesktopBackends::x11, {}};
  if (facts.mutterScreenCast) return {DesktopBackends::gnomeWayland, {}};
  const std::string session =
      facts.currentDesktop.empty() ? "This Wayland session" : "This Wayland session of " + facts.currentDesktop;
  return {std::nullopt, session + " is not served: Tarnwick serves " + servedDesktops + "."};
}

const char* describe(DesktopBackends backends) {
  return backends == DesktopBackends::gnomeWayland ? "GNOME on Wayland" : "X11";
}

DesktopSessionFacts readDesktopSessionFacts() {
  DesktopSessionFacts facts;
  facts.sessionType = environment("XDG_SESSION_TYPE");
  facts.waylandDisplay = environment("WAYLAND_DISPLAY");
  facts.currentDesktop = environment("XDG_CURRENT_DESKTOP");
  facts.xDisplayUsable = xDisplayAnswers();
  // Without a session bus the fact keeps its default, false.
  if (auto bus = MutterBus::open()) facts.mutterScreenCast = bus->hasOwner("org.gnome.Mutter.ScreenCast");
  return facts;
}

}  // namespace tarnwick
