// The choice of the desktop backends: a table of sessions, and the facts
// read from a private headless GNOME session.

#include <gtest/gtest.h>

#include "Platform/Session/Linux/DesktopSessionDetection.h"
#include "tests/Support/PrivateMutter.h"

namespace tarnwick {
namespace {

// The rows fill `facts` by position: session type, Wayland display, desktop, X usable, mutter
// screen cast. Reordering the members of DesktopSessionFacts would change what the rows mean, and
// swapping the two bools would still compile.
struct Case {
  const char* name;
  DesktopSessionFacts facts;
  std::optional<DesktopBackends> backends;
  const char* refusal;
};

TEST(DesktopSessionDetection, ChoosesTheBackendsOfTheSession) {
  // Two rows without a session type show the tie-break: with wayland-0 set and no usable X display
  // the answer is GNOME on Wayland, while a usable X display makes it X11 even though mutter's
  // screen cast is there.
  const Case cases[] = {
      {"GNOME on Wayland", {"wayland", "wayland-0", "GNOME", true, true}, DesktopBackends::gnomeWayland, ""},
      {"GNOME with no session type", {"", "wayland-0", "GNOME", false, true}, DesktopBackends::gnomeWayland, ""},
      {"an X11 session", {"x11", "", "XFCE", true, false}, DesktopBackends::x11, ""},
      {"an X11 session beside a stray Wayland socket",
       {"x11", "wayland-0", "GNOME", true, true},
       DesktopBackends::x11,
       ""},
      {"an X display and no session type", {"", "wayland-0", "", true, true}, DesktopBackends::x11, ""},
      {"no desktop: the host's own X server", {"tty", "", "", false, false}, DesktopBackends::x11, ""},
      {"KDE on Wayland",
       {"wayland", "wayland-0", "KDE", true, false},
       std::nullopt,
       "This Wayland session of KDE is not served: Tarnwick serves X11 sessions and GNOME on Wayland."},
      {"an unnamed Wayland desktop",
       {"", "wayland-1", "", false, false},
       std::nullopt,
       "This Wayland session is not served: Tarnwick serves X11 sessions and GNOME on Wayland."},
  };
  for (const auto& c : cases) {
    const auto choice = chooseDesktopBackends(c.facts);
    EXPECT_EQ(choice.backends, c.backends) << c.name;
    EXPECT_EQ(choice.refusal, c.refusal) << c.name;
  }
  EXPECT_STREQ(describe(DesktopBackends::gnomeWayland), "GNOME on Wayland");
  EXPECT_STREQ(describe(DesktopBackends::x11), "X11");
}

TEST(DesktopSessionDetection, AHeadlessGnomeSessionIsGnomeOnWayland) {
  // Must be alive before the facts are read, because the checks below expect its Wayland display
  // in the environment and its screen cast service on the session bus.
  testing::PrivateMutter mutter;
  const auto facts = readDesktopSessionFacts();
  EXPECT_EQ(facts.sessionType, "wayland");
  EXPECT_EQ(facts.waylandDisplay, mutter.waylandDisplay());
  // No X display answers here, but the choice doesn't depend on that: the session type is already
  // "wayland".
  EXPECT_FALSE(facts.xDisplayUsable);
  EXPECT_TRUE(facts.mutterScreenCast);
  EXPECT_EQ(chooseDesktopBackends(facts).backends, DesktopBackends::gnomeWayland);
}

}  // namespace
}  // namespace tarnwick
