// The controller meeting the user's session, against doubles on one manual
// queue (virtual time): the start-up steps, the poll, the login item, quit
// with the display hand-over, restart; and the application's start-up order.

#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Platform/Display/Fake/FakeDisplaySystem.h"
#include "Platform/Session/Fake/ManualDisplayPowerEvents.h"
#include "Platform/Session/Fake/MemoryLoginItem.h"
#include "Platform/Session/Fake/RecordingRelauncher.h"
#include "Platform/Session/Fake/RecordingSystemSettings.h"
#include "TarnwickHost/Control/HostController.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/TarnwickHostApp.h"
#include "TarnwickHost/Displays/DesktopDisplays.h"
#include "TarnwickHost/Displays/MainDisplay.h"
#include "TarnwickHost/Testing/FakeHostEnvironment.h"
#include "TarnwickHost/Testing/FakeServices.h"
#include "TarnwickHost/Testing/LogCapture.h"

namespace tarnwick {
namespace {

// The fixture adds displays 1 and 2 side by side, each 1920 wide; 9 joins them only in the
// main-display test, where it carries the virtual vendor.
constexpr DisplayID builtin = 1;
constexpr DisplayID external = 2;
constexpr DisplayID ours = 9;

// Records every apply, and the steps of the application's start-up.
struct Steps {
  // One list shared by the audio and updates doubles and the application's callbacks, so a single
  // comparison checks the order across all of them.
  std::vector<std::string> taken;
};

class RecordingAudioRouting final : public control::DefaultDevices {
 public:
  explicit RecordingAudioRouting(Steps& steps) : steps_(steps) {}
  void apply(control::AudioRoutes routes, bool toOurs) override {
    // A route other than sound is recorded as the microphone. The sound route with toOurs false
    // gives "sound back", with toOurs true "sound to ours".
    steps_.taken.push_back(std::string(routes == control::AudioRoutes::sound ? "sound" : "microphone") +
                           (toOurs ? " to ours" : " back"));
  }

 private:
  Steps& steps_;
};

class RecordingUpdates final : public control::UpdateGate {
 public:
  explicit RecordingUpdates(Steps& steps) : steps_(steps) {}
  void setIsStreaming(std::function<bool()> query) override {
    steps_.taken.push_back("streaming query");
    // Kept in a public member so that a test can still call the query after the application has
    // ended.
    isStreaming = std::move(query);
  }
  std::function<bool()> isStreaming;

 private:
  Steps& steps_;
};

class HostControllerSystemTest : public ::testing::Test {
 protected:
  HostControllerSystemTest() {
    displays.add({.id = builtin, .isBuiltin = true, .bounds = {0, 0, 1920, 1080}});
    displays.add({.id = external, .bounds = {1920, 0, 1920, 1080}});
  }
  ~HostControllerSystemTest() override {
    // The controller goes first and the queue runs afterwards, so that work left by its ending
    // still finds the doubles alive.
    controller.reset();
    main.runUntilIdle();
  }

  // Only builds the controller. The environment and services are the fixture's, so a second
  // controller in one test sees the settings and counters the first one left.
  std::shared_ptr<HostController> make() {
    return HostController::make(
        main, environment,
        {services.displays, services.cameraExtension, services.cameraFeed, services.macAudio, services.audioDriver});
  }

  HostSystem system() {
    HostSystem s{loginItem, relauncher, systemSettings, displayPower, audioRouting};
    s.permissions = {[] { return true; }, [] { return true; }, [] { return std::int64_t{3}; },
                     [] { return std::int64_t{3}; }};
    s.displaySystem = &displays;
    s.displays = &desktopDisplays;
    s.installedInApplications = installed;
    s.terminate = [this] { ++terminations; };
    s.applicationIdentifier = "org.tarnwick.host";
    return s;
  }

  HostController& start() {
    controller = make();
    // Start-up work goes through the queue as well, so it is run to the end here and callers can
    // check results at once.
    controller->start(system());
    main.runUntilIdle();
    return *controller;
  }

  SettingsStore& settings() { return environment.memorySettings; }

  testing::LogCapture logs;
  testing::FakeHostEnvironment environment;
  testing::FakeServices services;
  MemoryLoginItem loginItem;
  RecordingRelauncher relauncher;
  RecordingSystemSettings systemSettings;
  ManualDisplayPowerEvents displayPower;
  Steps steps;
  RecordingAudioRouting audioRouting{steps};
  bool installed = true;
  int terminations = 0;
  ManualQueue main{"main"};  // ends first, with the tasks that use the above
  FakeDisplaySystem displays{main.clock()};
  DisplayServices displayServices{displays, main, environment.memorySettings, [](std::string_view m) { log(m); }, {}};
  DesktopDisplays desktopDisplays{displayServices, environment.recordingPower};
  std::shared_ptr<HostController> controller;
};

TEST_F(HostControllerSystemTest, StartRemovesThePairingCodeThenPicksUpListensAndPolls) {
  settings().set("pairingCode", "123456");
  // A transfer an earlier run left unfinished in Downloads.
  const auto leftOver = environment.downloadsFolder() / ".TarnwickHost-receiving-Qr90St";
  std::filesystem::create_directories(leftOver);
  std::filesystem::last_write_time(leftOver, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  start();
  EXPECT_FALSE(std::filesystem::exists(leftOver));
  EXPECT_FALSE(settings().value("pairingCode").has_value());
  EXPECT_EQ(services.displays.pickUps, 1);
  ASSERT_NE(environment.fakeTransport.latest(), nullptr);
  EXPECT_EQ(environment.fakeTransport.creations(), 1);
  EXPECT_TRUE(controller->hasScreenRecording());
  EXPECT_EQ(controller->cameraAccess(), 3);
  EXPECT_EQ(services.audioDriver.refreshes, 1);
  main.advance(seconds(4));
  EXPECT_EQ(services.audioDriver.refreshes, 3);  // every 2 seconds
  EXPECT_FALSE(services.displays.staysAwake());  // "staysAwakeOnPower" is off

  settings().set("allowConnections", false);
  controller.reset();
  main.runUntilIdle();
  controller = make();
  controller->start(system());
  main.runUntilIdle();
  EXPECT_EQ(environment.fakeTransport.creations(), 1);  // not allowed: no listener
  EXPECT_EQ(controller->statusText(), "Not accepting connections");
}

TEST_F(HostControllerSystemTest, TheLoginItemIsRegisteredOnceFromAnInstalledLocation) {
  // The flag is set only after a registration. A start from elsewhere leaves it unset, so a later
  // start from an installed location can still register the item.
  const struct {
    bool installed;
    bool configuredBefore;
    int registrations;
    bool configuredAfter;
  } cases[] = {
      {true, false, 1, true},
      {true, true, 0, true},
      {false, false, 0, false},
  };
  for (const auto& c : cases) {
    // The store outlives each row, so the flag is removed first. A row with configuredBefore false
    // therefore tests a missing key, not a stored false.
    settings().remove("loginItemConfigured");
    if (c.configuredBefore) settings().set("loginItemConfigured", true);
    // Assigned in place, so the registration count starts at zero again for each row.
    loginItem = MemoryLoginItem();
    installed = c.installed;
    logs.clear();
    start();
    EXPECT_EQ(loginItem.registrations, c.registrations) << c.installed << c.configuredBefore;
    EXPECT_EQ(settings().boolean("loginItemConfigured").value_or(false), c.configuredAfter);
    // The answer comes from the item and not from the flag: in the second row the flag is set, yet
    // nothing was registered and this is false.
    EXPECT_EQ(controller->opensAtLogin(), c.registrations == 1);
    EXPECT_EQ(logs.count("Will open at login"), std::size_t(c.registrations));
    controller.reset();
    main.runUntilIdle();
  }
  // Later starts leave the item alone, even after the user turned it off.
  loginItem.enabled = false;
  start();
  EXPECT_EQ(loginItem.registrations, 0);
  controller->setOpensAtLogin(true);
  // The refused change leaves the item as the call before made it, switched on.
  loginItem.failure = "The autostart folder is read-only";
  controller->setOpensAtLogin(false);
  EXPECT_EQ(logs.count("Couldn't change the login item: The autostart folder is read-only"), 1u);
  EXPECT_TRUE(controller->opensAtLogin());  // the real status
}

TEST_F(HostControllerSystemTest, TheMainDisplayComesBackOnceTheOldVirtualDisplaysAreGone) {
  // On macOS the display at the origin is the main one. The virtual display takes that place, and
  // display 1 moves to x = 800, just past its right edge.
  displays.add({.id = ours, .vendor = virtualDisplayVendor, .bounds = {0, 0, 800, 600}});
  displays.update(builtin, [](auto& d) { d.bounds.x = 800; });
  // Written before the start, as an earlier run would have left it.
  setSavedMainDisplay(settings(), builtin);
  start();
  main.advance(seconds(1));
  EXPECT_TRUE(savedMainDisplay(settings()));  // still waiting
  displays.erase(ours);                       // the earlier copy's helper has gone; the system picked 2
  // Display 2 moves to the origin and display 1 to x = 1920, beside it, so display 1 has lost its
  // place as the main display.
  displays.update(external, [](auto& d) { d.bounds.x = 0; });
  displays.update(builtin, [](auto& d) { d.bounds.x = 1920; });
  main.advance(seconds(3));
  EXPECT_EQ(displays.mainDisplay(), builtin);
  EXPECT_EQ(logs.count("Display 1 is the main display again (macOS had picked 2)"), 1u);
  EXPECT_FALSE(savedMainDisplay(settings()));
}

TEST_F(HostControllerSystemTest, AMissingMainDisplayIsLoggedOncePerDisappearance) {
  start();
  const std::string line =
      "macOS's main display (1) no longer exists, so apps open menus off screen. Logging out and back in fixes it.";
  // Changes only the online flag; the display stays in the fake system's list.
  const auto setOnline = [&](bool online) { displays.update(builtin, [&](auto& d) { d.isOnline = online; }); };
  // The second round shows that a recovery arms the message again: the count goes from 1 to 2.
  for (int round = 1; round <= 2; ++round) {
    displays.setMain(builtin);
    setOnline(false);
    // Six seconds cover several of the 2-second polls, yet each round may add just one line.
    main.advance(seconds(6));
    EXPECT_TRUE(controller->mainDisplayIsMissing());
    EXPECT_EQ(logs.count(line), std::size_t(round));
    setOnline(true);
    main.advance(seconds(2));
    EXPECT_FALSE(controller->mainDisplayIsMissing());
  }
}

TEST_F(HostControllerSystemTest, QuitGivesTheAudioBackAndHandsTheDisplayOverWhenAsked) {
  // The last column is the value passed to the hand-over. The setting or a restart alone is enough
  // to make it true.
  const struct {
    bool handOverSetting;
    bool restarting;
    bool force;
  } cases[] = {
      {false, false, false},
      {true, false, true},
      {false, true, true},
      {true, true, true},
  };
  start();
  for (const auto& c : cases) {
    // Written only where a row wants it. Handling the termination removes it, so the next row
    // starts without it.
    if (c.handOverSetting) settings().set("handOverDisplayOnQuit", true);
    controller->setIsRestarting(c.restarting);
    // One controller handles all four terminations, so the records of the row before have to go
    // first.
    steps.taken.clear();
    services.displays.handOvers.clear();
    controller->handleTermination();
    // Exactly one hand-over is made for each termination, even when nobody asked for it; it then
    // carries false.
    EXPECT_EQ(services.displays.handOvers, std::vector<bool>{c.force}) << c.handOverSetting << c.restarting;
    EXPECT_FALSE(settings().value("handOverDisplayOnQuit").has_value());
    EXPECT_EQ(steps.taken, (std::vector<std::string>{"sound back", "microphone back"}));
  }
}

TEST_F(HostControllerSystemTest, RestartSaysWhyAndQuitsOnlyWhenTheRelaunchStarted) {
  start();
  relauncher.failure = "No shell";
  controller->restart();
  EXPECT_EQ(logs.count("Restarting at the user's request"), 1u);
  EXPECT_EQ(logs.count("Couldn't reopen: No shell"), 1u);
  EXPECT_TRUE(controller->isRestarting());
  // Quitting after a failed relaunch would leave the user with no host running at all.
  EXPECT_EQ(terminations, 0);
  relauncher.failure.reset();
  controller->restart();
  EXPECT_EQ(terminations, 1);
  // The failed attempt reached the relauncher too, and it doesn't block the second one.
  EXPECT_EQ(relauncher.requests, 2);
}

TEST_F(HostControllerSystemTest, DisplaySleepAndWakeAreLoggedAndSettingsLinksPassThrough) {
  start();
  displayPower.sleep();
  displayPower.wake();
  main.runUntilIdle();
  EXPECT_EQ(logs.count("Displays went to sleep"), 1u);
  EXPECT_EQ(logs.count("Displays woke"), 1u);
  controller->openPrivacySettings("Privacy_Camera");
  controller->openNotificationSettings();
  controller->promptForAccessibility();
  controller->requestScreenRecording();
  // The pane name passes through unchanged, while the notifications link carries the application
  // identifier set in system().
  EXPECT_EQ(systemSettings.calls, (std::vector<std::string>{"privacy:Privacy_Camera", "notifications:org.tarnwick.host",
                                                            "accessibilityPrompt", "screenRecordingRequest"}));
}

TEST_F(HostControllerSystemTest, TheApplicationStartsInItsFixedOrder) {
  for (const bool sharesCamera : {true, false}) {
    settings().set("sharesCamera", sharesCamera);
    steps.taken.clear();
    RecordingUpdates updates(steps);
    std::optional<TarnwickHostApp> app;
    app.emplace(
        TarnwickHostAppParts{main, settings(), services.cameraExtension, audioRouting,
                             [&] {
                               steps.taken.push_back("controller");
                               auto made = make();
                               made->start(system());
                               return made;
                             },
                             [&]() -> control::UpdateGate& {
                               steps.taken.push_back("updates");
                               return updates;
                             },
                             [&](const std::shared_ptr<HostController>&) { steps.taken.push_back("setup window"); }});
    const int activations = services.cameraExtension.activations;
    EXPECT_EQ(steps.taken,
              (std::vector<std::string>{"controller", "updates", "streaming query", "sound back", "microphone back"}));
    main.runUntilIdle();
    EXPECT_EQ(steps.taken.back(), "setup window");
    EXPECT_EQ(services.cameraExtension.activations - activations, sharesCamera ? 1 : 0);
    EXPECT_FALSE(updates.isStreaming());
    app.reset();
    main.runUntilIdle();
    EXPECT_FALSE(updates.isStreaming());  // the controller is gone
  }
}

}  // namespace
}  // namespace tarnwick
