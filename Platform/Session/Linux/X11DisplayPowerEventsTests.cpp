// The private X server's screen saver, activated and reset with xset,
// arrives as one sleep and one wake on the observer's queue. (Neither the
// dummy driver nor Xvfb can enter a DPMS power level, so DPMS is only asked.)
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/Testing/CapturingLogSink.h"
#include "Base/ThreadQueue.h"
#include "Platform/Process/Command.h"
#include "Platform/Session/Linux/X11DisplayPowerEvents.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::PrivateXServer;
using testing::waitUntil;

TEST(X11DisplayPowerEvents, TheActiveScreenSaverIsSleep) {
  PrivateXServer server;
  CapturingLogSink log;
  ThreadQueue queue("display-power");
  X11DisplayPowerEvents events(log, server.display());
  std::atomic<int> sleeps{0}, wakes{0};
  std::atomic<bool> onQueue{true};
  events.observe(queue, {.screensDidSleep =
                             [&] {
                               onQueue = onQueue && queue.isCurrent();
                               ++sleeps;
                             },
                         .screensDidWake =
                             [&] {
                               onQueue = onQueue && queue.isCurrent();
                               ++wakes;
                             }});
  // Let the first poll record the starting state, which is not reported.
  std::this_thread::sleep_for(X11DisplayPowerEvents::pollInterval * 2);

  ASSERT_TRUE(runCommand({"xset", "-display", server.display(), "s", "activate"}, 10s).succeeded());
  EXPECT_TRUE(waitUntil([&] { return sleeps == 1; }, 5s));
  ASSERT_TRUE(runCommand({"xset", "-display", server.display(), "s", "reset"}, 10s).succeeded());
  EXPECT_TRUE(waitUntil([&] { return wakes == 1; }, 5s));
  EXPECT_EQ(sleeps, 1);
  EXPECT_TRUE(onQueue);
  EXPECT_TRUE(log.messages().empty());
}

TEST(X11DisplayPowerEvents, WithoutAServerItSaysSoOnce) {
  CapturingLogSink log;
  { X11DisplayPowerEvents events(log, ":9999"); }
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Display sleep and wake aren't followed: no X server to ask"});
}

}  // namespace
}  // namespace tarnwick
