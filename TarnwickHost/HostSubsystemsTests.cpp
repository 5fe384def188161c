// The whole host over one fake environment: every platform object the
// controller and its sessions use comes from the environment, so swapping
// that one object swaps the platform.
#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "TarnwickHost/HostSubsystems.h"
#include "TarnwickHost/Testing/FakeHostEnvironment.h"
#include "TarnwickHost/Testing/LogCapture.h"

namespace tarnwick {
namespace {

class HostSubsystemsTest : public ::testing::Test {
 protected:
  HostSubsystemsTest() {
    environment.fakeDisplays.add({.id = 1, .isBuiltin = true, .bounds = {0, 0, 1920, 1080}});
    environment.scriptedCapture.displays = [] { return std::vector<CaptureDisplay>{{1, 0, 0, 1920, 1080, 60, true}}; };
  }
  ~HostSubsystemsTest() override {
    controller.reset();
    main.runUntilIdle();
  }

  testing::LogCapture logs;
  testing::FakeHostEnvironment environment;
  ManualQueue main{"TarnwickHost.main"};
  HostSubsystems subsystems{environment, main, {nullptr, [this] { ++terminations; }, nullptr, false}};
  std::shared_ptr<HostController> controller;
  int terminations = 0;
};

TEST_F(HostSubsystemsTest, TheControllerMeetsTheSessionThroughTheEnvironmentsObjects) {
  controller = HostController::make(main, environment, subsystems.controllerServices());
  controller->start(subsystems.system());
  main.runUntilIdle();

  // The listener comes from the environment's transport, the login item and
  // the relaunch from its session doubles.
  EXPECT_EQ(environment.fakeTransport.creations(), 1);
  EXPECT_EQ(environment.memoryLoginItem.registrations, 0);  // not installed: left alone
  controller->relaunch();
  EXPECT_EQ(environment.recordingRelauncher.requests, 1);
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(controller->mainDisplayIsMissing());  // read from the environment's display system
  environment.manualDisplayPower.sleep();
  main.runUntilIdle();
  EXPECT_EQ(logs.count("Displays went to sleep"), 1u);
}

TEST_F(HostSubsystemsTest, SessionsStreamFromTheEnvironmentsCaptureAndEncoder) {
  HostControllerServices services = subsystems.controllerServices();
  ASSERT_TRUE(services.session);
  std::vector<VideoPacket> packets;
  auto making = spawn(main, services.session->streaming.make(
                                std::nullopt, 1280, 720, VideoCodec::h264, 60, [] { return 0; },
                                [&](VideoPacket packet) {
                                  packets.push_back(std::move(packet));
                                  return true;
                                }));
  main.runUntilIdle();
  ASSERT_TRUE(making.isDone());
  auto streamer = making.result();
  ASSERT_TRUE(streamer);
  EXPECT_EQ(streamer->displayID(), 1u);
  ASSERT_EQ(environment.scriptedEncoders.sessions.size(), 1u);

  // Input goes to a sink of the environment's.
  EXPECT_TRUE(services.session->isTrustedForAccessibility());
  EXPECT_TRUE(services.makeInputInjector());
}

}  // namespace
}  // namespace tarnwick
