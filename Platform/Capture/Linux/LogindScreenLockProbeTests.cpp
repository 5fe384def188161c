// The lock probe against python-dbusmock's logind on a private bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>

#include "Platform/Capture/Linux/LogindScreenLockProbe.h"
#include "tests/Support/PrivateDBus.h"

namespace tarnwick {
namespace {

// Makes one method call on a fresh system-bus connection and closes it again, so no state carries
// over between steps. A negative result means the connection or the call failed, which is what
// ASSERT_GE checks. The arguments travel as C varargs, so their types must match the signature
// exactly.
int call(const char* path, const char* interface, const char* member, const char* signature, auto... arguments) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return -1;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  const int r = sd_bus_call_method(bus, "org.freedesktop.login1", path, interface, member, &error, nullptr, signature,
                                   arguments...);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return r;
}

TEST(LogindScreenLockProbe, FollowsTheSessionsLockedHint) {
  testing::PrivateDBus dbus;
  LogindScreenLockProbe probe;
  setenv("XDG_SESSION_ID", "c7", 1);
  EXPECT_FALSE(probe.screenIsLocked());  // no logind: not locked

  dbus.startMock("logind", "org.freedesktop.login1");
  // "ssusb" is two strings, an unsigned 32-bit number, a string and a boolean; sd-bus reads a
  // boolean as an int, hence the plain 1.
  ASSERT_GE(call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession", "ssusb", "c7", "seat0",
                 std::uint32_t(getuid()), "tester", 1),
            0);
  EXPECT_FALSE(probe.screenIsLocked());
  ASSERT_GE(call("/org/freedesktop/login1/session/c7", "org.freedesktop.login1.Session", "SetLockedHint", "b", 1), 0);
  EXPECT_TRUE(probe.screenIsLocked());
  setenv("XDG_SESSION_ID", "c8", 1);  // a session logind doesn't know
  EXPECT_FALSE(probe.screenIsLocked());
  // The environment is shared by the whole process, so the variable must not outlive this test.
  unsetenv("XDG_SESSION_ID");
}

}  // namespace
}  // namespace tarnwick
