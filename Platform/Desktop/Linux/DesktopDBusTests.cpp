// The desktop backends against real D-Bus: a private bus with
// python-dbusmock standing in for logind, UPower, the notification server
// and the screensaver.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Platform/Desktop/Linux/DBusNotificationCenter.h"
#include "Platform/Desktop/Linux/LinuxPowerManagement.h"
#include "tests/Support/PrivateDBus.h"

namespace tarnwick {
namespace {

using testing::PrivateDBus;
using testing::TemporaryFolder;
using testing::waitUntil;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One private bus and its mocks serve all tests of this fixture, so mock state and logs carry over
// from one test to the next. A property added to a mock stays there for the tests that run later.
class DesktopDBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the mocks are given log paths inside it; teardown goes the
    // other way and removes the bus before the folder.
    folder_ = new TemporaryFolder("DesktopDBus");
    bus_ = new PrivateDBus();
    bus_->startMock("logind", "org.freedesktop.login1");
    bus_->startMock("upower", "org.freedesktop.UPower", R"({"OnBattery": true})");
    bus_->startMock("notification_daemon", "org.freedesktop.Notifications", "", notificationLog());
    bus_->startMock(TARNWICK_TESTDATA "/freedesktop_screensaver.py", "org.freedesktop.ScreenSaver", "",
                    screenSaverLog());
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete folder_;
  }
  static std::string notificationLog() { return folder_->path() + "/notifications.log"; }
  static std::string screenSaverLog() { return folder_->path() + "/screensaver.log"; }

  static inline TemporaryFolder* folder_ = nullptr;
  static inline PrivateDBus* bus_ = nullptr;
};

TEST_F(DesktopDBus, SleepAssertionsAreListedUntilReleased) {
  LinuxPowerManagement power("Tarnwick Host");
  const auto system =
      power.createAssertion(PowerManagement::AssertionType::preventUserIdleSystemSleep, "Tarnwick session");
  ASSERT_NE(system, 0u);
  auto listed = power.assertionsByProcess();
  // The map is keyed by process, so a size of 1 means one process holds inhibitors, and at(0)
  // below is the first of them.
  ASSERT_EQ(listed.size(), 1u);
  const auto& assertion = listed.begin()->second.at(0);
  EXPECT_EQ(assertion.at("AssertName"), "Tarnwick session");
  // This is the word that createAssertion() passes to logind as what to inhibit, not the name of
  // the enum value.
  EXPECT_EQ(assertion.at("AssertType"), "idle");
  // The name depends on the running test program, so the test asks only that there is one.
  EXPECT_FALSE(assertion.at("Process Name").empty());

  power.releaseAssertion(system);
  // Releasing only closes the descriptor and logind notices that in its own time, so the list is
  // polled rather than read once.
  EXPECT_TRUE(waitUntil([&] { return power.assertionsByProcess().empty(); }, std::chrono::seconds(5)));
}

TEST_F(DesktopDBus, DisplayAssertionAndUserActivityUseTheScreenSaver) {
  LinuxPowerManagement power("Tarnwick Host");
  const auto display =
      power.createAssertion(PowerManagement::AssertionType::preventUserIdleDisplaySleep, "Tarnwick session");
  ASSERT_NE(display, 0u);
  // Zero asks for a new number. The second declaration passes the number back in and must leave it
  // unchanged, so that repeated activity does not pile up records.
  PowerManagement::AssertionID activity = 0;
  power.declareUserActivity("Tarnwick session", activity);
  EXPECT_NE(activity, 0u);
  const auto first = activity;
  power.declareUserActivity("Tarnwick session", activity);
  EXPECT_EQ(activity, first);
  power.releaseAssertion(display);
  // An activity number has no cookie behind it, so this release sends nothing to the screensaver;
  // the UnInhibit expected below comes from the display assertion.
  power.releaseAssertion(activity);
  EXPECT_TRUE(waitUntil(
      [&] {
        // UnInhibit has to be logged with cookie 42, which the backend can know only from the
        // reply to its Inhibit call.
        const std::string calls = readFile(screenSaverLog());
        return calls.find("UnInhibit 42") != std::string::npos &&
               calls.find("SimulateUserActivity") != std::string::npos;
      },
      std::chrono::seconds(5)))
      << readFile(screenSaverLog());
}

TEST_F(DesktopDBus, PowerSourceAndLidComeFromUPowerAndLogind) {
  LinuxPowerManagement power("Tarnwick Host");
  // The mock was started with OnBattery true, so the answer comes from UPower and the sysfs
  // fallback is not reached.
  EXPECT_EQ(power.providingPowerSourceType(), "Battery Power");
  // logind without a lid switch property: unknown.
  EXPECT_EQ(power.lidClosed(), std::nullopt);

  // The property is added through the mock's own control interface, over a separate connection
  // because the one inside LinuxPowerManagement is private.
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_open_system(&bus), 0);
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  ASSERT_GE(
      sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                         "AddProperty", &error, nullptr, "ssv", "org.freedesktop.login1.Manager", "LidClosed", "b", 1),
      0)
      << error.message;
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  // The same object reported unknown a moment ago, so this also shows that a failed read is not
  // remembered.
  EXPECT_EQ(power.lidClosed(), true);
}

TEST_F(DesktopDBus, NotificationsCarryTitleEscapedBodyIconDesktopEntryAndSound) {
  DBusNotificationCenter center("Tarnwick Host", "org.tarnwick.host", "org.tarnwick.desktop-entry");
  bool answered = false, granted = false;
  center.requestAuthorization([&](bool g) {
    answered = true;
    granted = g;
  });
  EXPECT_TRUE(answered);
  EXPECT_TRUE(granted);
  center.add({"id-1", "Paired with <b>Ann's iPad</b>", "Saved a&b.txt <i>now</i>", true});
  EXPECT_TRUE(waitUntil([&] { return readFile(notificationLog()).find("Notify") != std::string::npos; },
                        std::chrono::seconds(5)));
  const std::string call = readFile(notificationLog());
  EXPECT_NE(call.find("Paired with <b>Ann's iPad</b>"), std::string::npos) << call;
  EXPECT_NE(call.find("Saved a&amp;b.txt &lt;i&gt;now&lt;/i&gt;"), std::string::npos) << call;
  EXPECT_NE(call.find("message-new-instant"), std::string::npos) << call;
  EXPECT_NE(call.find("\"org.tarnwick.host\""), std::string::npos) << call;  // the application's icon
  EXPECT_NE(call.find("desktop-entry"), std::string::npos) << call;
  EXPECT_NE(call.find("org.tarnwick.desktop-entry"), std::string::npos) << call;
}

TEST(PowerSourceFromSysfs, MainsBatteryOrUnknown) {
  TemporaryFolder root("PowerSupplies");
  // Lays out one supply folder as sysfs does. An empty online value leaves that file out, as for a
  // battery, and a repeated call overwrites the files, which is how AC goes from 0 to 1 below.
  auto supply = [&](const std::string& name, const std::string& type, const std::string& online) {
    std::filesystem::create_directories(root.path() + "/" + name);
    std::ofstream(root.path() + "/" + name + "/type") << type << "\n";
    if (!online.empty()) std::ofstream(root.path() + "/" + name + "/online") << online << "\n";
  };
  EXPECT_EQ(LinuxPowerManagement::powerSourceFromSysfs(root.path()), std::nullopt);
  // A desktop whose only battery is in its wireless mouse runs on mains.
  supply("hidpp_battery_0", "Battery", "");
  std::ofstream(root.path() + "/hidpp_battery_0/scope") << "Device\n";
  EXPECT_EQ(LinuxPowerManagement::powerSourceFromSysfs(root.path()), std::nullopt);
  supply("BAT0", "Battery", "");
  supply("AC", "Mains", "0");
  // Mains is present but reads 0, so it does not count and the battery decides. Once it reads 1 it
  // wins, although the battery is still there.
  EXPECT_EQ(LinuxPowerManagement::powerSourceFromSysfs(root.path()), "Battery Power");
  supply("AC", "Mains", "1");
  EXPECT_EQ(LinuxPowerManagement::powerSourceFromSysfs(root.path()), "AC Power");
  // A folder that does not exist gives the same answer as an empty one and throws nothing.
  EXPECT_EQ(LinuxPowerManagement::powerSourceFromSysfs(root.path() + "/missing"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
