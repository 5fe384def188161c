// The GNOME screen-lock probe against GNOME Shell's screen saver interface
// on a private bus (python-dbusmock), and logind where the shell is absent.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>

#include "Platform/Capture/Linux/Gnome/GnomeScreenLockProbe.h"
#include "tests/Support/PrivateDBus.h"

namespace tarnwick {
namespace {

void setActive(bool active) {
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_open_user(&bus), 0);
  sd_bus_error error{};
  ASSERT_GE(sd_bus_call_method(bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                               "SetActive", &error, nullptr, "b", static_cast<int>(active)),
            0)
      << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
}

TEST(GnomeScreenLockProbe, FollowsTheShellsScreenShield) {
  testing::PrivateDBus bus;
  bus.startMock("gnome_screensaver", "org.gnome.ScreenSaver");
  GnomeScreenLockProbe probe;
  EXPECT_FALSE(probe.screenIsLocked());
  setActive(true);
  EXPECT_TRUE(probe.screenIsLocked());
  setActive(false);
  EXPECT_FALSE(probe.screenIsLocked());
}

TEST(GnomeScreenLockProbe, WithoutTheShellLogindsHintCounts) {
  testing::PrivateDBus bus;
  bus.startMock("logind", "org.freedesktop.login1");
  ::setenv("XDG_SESSION_ID", "c7", 1);
  sd_bus* system = nullptr;
  ASSERT_GE(sd_bus_open_system(&system), 0);
  ASSERT_GE(sd_bus_call_method(system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                               "AddSession", nullptr, nullptr, "ssusb", "c7", "seat0", std::uint32_t(::getuid()),
                               "tester", 1),
            0);
  GnomeScreenLockProbe probe;
  EXPECT_FALSE(probe.screenIsLocked());
  ASSERT_GE(sd_bus_call_method(system, "org.freedesktop.login1", "/org/freedesktop/login1/session/c7",
                               "org.freedesktop.login1.Session", "SetLockedHint", nullptr, nullptr, "b", 1),
            0);
  EXPECT_TRUE(probe.screenIsLocked());
  sd_bus_flush_close_unref(system);
  ::unsetenv("XDG_SESSION_ID");
}

}  // namespace
}  // namespace tarnwick
