// The keeper's lid state from logind over D-Bus: python-dbusmock's logind
// on a private bus, the displays in memory, time virtual.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "Base/ManualQueue.h"
#include "Platform/Desktop/Linux/LinuxPowerManagement.h"
#include "Platform/Display/Fake/FakeDisplaySystem.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Displays/DisplayKeeper.h"
#include "tests/Support/PrivateDBus.h"

namespace tarnwick {
namespace {

// Calls a method on the mock logind; false (with the error reported) when it fails.
template <typename... Arguments>
bool callLogind(const char* interface, const char* member, const char* types, Arguments... arguments) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  // The arguments go through C varargs and must match `types` exactly. A "v" takes two of them,
  // the signature of its content and then the value, and a D-Bus boolean is passed as an int:
  // hence "b", 1.
  const int result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", interface, member,
                                        &error, nullptr, types, arguments...);
  EXPECT_GE(result, 0) << (error.message ? error.message : "");
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return result >= 0;
}

TEST(DisplayKeeperDBus, TheLidStateFromLogindKeepsTheDisplayUntilTheLidOpens) {
  testing::PrivateDBus bus;
  bus.startMock("logind", "org.freedesktop.login1");
  ManualQueue main("TarnwickHost.main");
  FakeDisplaySystem displays(main.manualClock());
  displays.add({.id = 1, .isBuiltin = true, .bounds = {0, 0, 1920, 1080}});
  MemorySettingsStore settings;
  DisplayServices services{displays, main, settings, [](std::string_view) {}, {}};
  LinuxPowerManagement power("Tarnwick Host");
  DisplayKeeper keeper(services, power);
  // Needed for the display to outlast its 60 seconds: by default this test gives false, and the
  // closed lid alone would not be enough.
  keeper.staysAwake = [] { return true; };

  EXPECT_FALSE(keeper.lidIsClosed());  // no lid switch: open
  // Until this property is added the mock has no lid state to give, which the keeper takes as an
  // open lid.
  ASSERT_TRUE(callLogind("org.freedesktop.DBus.Mock", "AddProperty", "ssv", "org.freedesktop.login1.Manager",
                         "LidClosed", "b", 1));
  EXPECT_TRUE(keeper.lidIsClosed());

  // A display whose helper ends as soon as its input does.
  auto output = displays.createVirtualDisplay({.name = "Test", .vendorID = virtualDisplayVendor});
  output->apply({.hiDPI = false, .width = 1280, .height = 720, .refreshRate = 60});
  bool running = true;
  // The callbacks share `output` and `running` by reference, so closing the input takes the fake
  // display offline and ends the helper in one step, with no real process behind it.
  VirtualDisplay::Helper helper{4242,
                                [&] { return running; },
                                [&] { running = false; },
                                nullptr,
                                [&] {
                                  output.reset();
                                  running = false;
                                },
                                nullptr};
  // The display ID is read here because `output` is gone once the helper has ended.
  auto display = std::make_shared<VirtualDisplay>(services, output->displayID(), 60, std::move(helper));
  auto keeping = spawn(main, keeper.keep(display, "ipad", 1280, 720, 1));
  main.runUntilIdle();
  ASSERT_TRUE(keeping.isDone());
  // Covers the 60 seconds of keeping and 24 lid checks of 10 seconds, each of which asks logind
  // again.
  main.advance(std::chrono::seconds(300));
  EXPECT_FALSE(display->isRemoved);

  ASSERT_TRUE(callLogind("org.freedesktop.DBus.Properties", "Set", "ssv", "org.freedesktop.login1.Manager", "LidClosed",
                         "b", 0));
  EXPECT_FALSE(keeper.lidIsClosed());
  // A lid check is at most 10 seconds away, so the opened lid is noticed within this step and the
  // removal follows.
  main.advance(std::chrono::seconds(10));
  main.runUntilIdle();
  EXPECT_TRUE(display->isRemoved);
  EXPECT_FALSE(keeper.kept);
}

}  // namespace
}  // namespace tarnwick
