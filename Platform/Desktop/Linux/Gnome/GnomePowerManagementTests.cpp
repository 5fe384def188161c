// GNOME power management: user activity against a private headless mutter's
// idle time, and display sleep against gnome-session on a private bus
// (python-dbusmock), with the Linux backend's part played by a recorder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "Platform/Desktop/Fake/RecordingPowerManagement.h"
#include "Platform/Desktop/Linux/Gnome/GnomePowerManagement.h"
#include "Platform/Mutter/Linux/MutterBus.h"
#include "tests/Support/PrivateDBus.h"
#include "tests/Support/PrivateMutter.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

struct Backend {
  RecordingPowerManagement* others = new RecordingPowerManagement();
  GnomePowerManagement power{std::unique_ptr<PowerManagement>(others), "Tarnwick Host"};
};

// mutter's idle time: how long since the last input, in milliseconds.
// mutter takes a virtual device's input on after answering the call, so a
// reset shows shortly after it.
std::uint64_t idleTime(MutterBus& bus) {
  std::uint64_t idle = 0;
  EXPECT_TRUE(bus.call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                       "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr,
                       [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "t", &idle); }));
  return idle;
}

TEST(GnomePowerManagement, UserActivityResetsMuttersIdleTime) {
  testing::PrivateMutter mutter(1280, 720);
  auto bus = MutterBus::open();
  ASSERT_TRUE(bus);
  Backend backend;
  ASSERT_TRUE(testing::waitUntil([&] { return idleTime(*bus) >= 1500; }, 10s));
  PowerManagement::AssertionID id = 0;
  backend.power.declareUserActivity("Tarnwick session", id);
  EXPECT_TRUE(testing::waitUntil([&] { return idleTime(*bus) < 1000; }, 1s));
  EXPECT_NE(id, 0u);

  ASSERT_TRUE(testing::waitUntil([&] { return idleTime(*bus) >= 1500; }, 10s));
  const auto first = id;
  backend.power.declareUserActivity("Tarnwick session", id);
  EXPECT_TRUE(testing::waitUntil([&] { return idleTime(*bus) < 1000; }, 1s));
  EXPECT_EQ(id, first);
  EXPECT_EQ(backend.others->activityDeclarations(), 0);

  backend.power.releaseAssertion(id);
  // After the release a new id opens a session again.
  PowerManagement::AssertionID next = 0;
  ASSERT_TRUE(testing::waitUntil([&] { return idleTime(*bus) >= 1500; }, 10s));
  backend.power.declareUserActivity("Tarnwick session", next);
  EXPECT_TRUE(testing::waitUntil([&] { return idleTime(*bus) < 1000; }, 1s));
  EXPECT_NE(next, 0u);
}

std::string callLog(const std::string& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GnomePowerManagement, GnomeSessionHoldsOffDisplaySleepAndTheRestGoesToTheLinuxBackend) {
  testing::PrivateDBus bus;
  testing::TemporaryFolder folder("GnomePowerManagement");
  const std::string log = folder.path() + "/calls";
  bus.startMock(TARNWICK_TESTDATA "/gnome_session_inhibitor.py", "org.gnome.SessionManager", "", log);
  Backend backend;
  const auto display =
      backend.power.createAssertion(PowerManagement::AssertionType::preventUserIdleDisplaySleep, "Tarnwick session");
  EXPECT_NE(display, 0u);
  EXPECT_NE(callLog(log).find("Inhibit \"Tarnwick Host\" 0 \"Tarnwick session\" 8"), std::string::npos) << callLog(log);
  const auto system =
      backend.power.createAssertion(PowerManagement::AssertionType::preventUserIdleSystemSleep, "Tarnwick session");
  EXPECT_NE(system, 0u);
  EXPECT_NE(system, display);
  ASSERT_EQ(backend.others->created().size(), 1u);
  EXPECT_EQ(backend.others->created()[0].type, PowerManagement::AssertionType::preventUserIdleSystemSleep);

  backend.power.releaseAssertion(display);
  EXPECT_NE(callLog(log).find("Uninhibit 42"), std::string::npos) << callLog(log);
  backend.power.releaseAssertion(system);
  EXPECT_EQ(backend.others->heldCount(), 0u);
}

TEST(GnomePowerManagement, WithoutGnomeSessionDisplaySleepGoesToTheLinuxBackend) {
  testing::PrivateDBus bus;
  Backend backend;
  const auto display =
      backend.power.createAssertion(PowerManagement::AssertionType::preventUserIdleDisplaySleep, "Tarnwick session");
  EXPECT_NE(display, 0u);
  ASSERT_EQ(backend.others->created().size(), 1u);
  EXPECT_EQ(backend.others->created()[0].type, PowerManagement::AssertionType::preventUserIdleDisplaySleep);
  backend.power.releaseAssertion(display);
  EXPECT_EQ(backend.others->heldCount(), 0u);
}

}  // namespace
}  // namespace tarnwick
