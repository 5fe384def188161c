// Display sleep and wake on a private headless mutter: its PowerSaveMode set
// over the bus, as GNOME's power plug-in sets it when the screens blank.

#include <gtest/gtest.h>

#include <atomic>

#include "Base/Testing/CapturingLogSink.h"
#include "Base/ThreadQueue.h"
#include "Platform/Mutter/Linux/MutterBus.h"
#include "Platform/Session/Linux/Gnome/MutterDisplayPowerEvents.h"
#include "tests/Support/PrivateMutter.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

void setPowerSaveMode(std::int32_t mode) {
  auto bus = MutterBus::open();
  ASSERT_TRUE(bus);
  std::string error;
  ASSERT_TRUE(bus->call(
      "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.freedesktop.DBus.Properties", "Set",
      [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ssv", "org.gnome.Mutter.DisplayConfig", "PowerSaveMode", "i", mode);
      },
      nullptr, &error))
      << error;
}

TEST(MutterDisplayPowerEvents, PowerSavingIsSleepAndItsEndIsWake) {
  testing::PrivateMutter mutter;
  CapturingLogSink log;
  ThreadQueue queue("test.power");
  std::atomic<int> slept = 0;
  std::atomic<int> woke = 0;
  MutterDisplayPowerEvents events(log);
  events.observe(queue, {[&] { ++slept; }, [&] { ++woke; }});
  std::this_thread::sleep_for(MutterDisplayPowerEvents::pollInterval * 2);
  EXPECT_EQ(slept, 0);
  setPowerSaveMode(3);
  EXPECT_TRUE(testing::waitUntil([&] { return slept == 1; }, 5s));
  setPowerSaveMode(0);
  EXPECT_TRUE(testing::waitUntil([&] { return woke == 1; }, 5s));
  EXPECT_EQ(slept, 1);
  EXPECT_TRUE(log.messages().empty());
}

TEST(MutterDisplayPowerEvents, WithoutMutterNothingIsReportedAndTheLogSaysWhy) {
  testing::PrivateDBus bus;
  CapturingLogSink log;
  ThreadQueue queue("test.power");
  MutterDisplayPowerEvents events(log);
  events.observe(queue, {[] { ADD_FAILURE(); }, [] { ADD_FAILURE(); }});
  EXPECT_TRUE(testing::waitUntil([&] { return !log.messages().empty(); }, 5s));
  EXPECT_EQ(log.messages().front(), "Display sleep and wake aren't followed: mutter does not tell its power saving");
}

}  // namespace
}  // namespace tarnwick
