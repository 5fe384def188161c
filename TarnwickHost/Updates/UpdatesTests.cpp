// The update delegate in virtual time against a scripted updater: when a
// downloaded update installs, what the menu is offered, and the switches.
#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Update/Fake/ScriptedSoftwareUpdater.h"
#include "TarnwickHost/Updates/Updates.h"

namespace tarnwick {
namespace {

// Holds the delegate on a manually advanced queue, so the minutes between checks pass without real
// waiting. Tests flip streaming_ and read log_ and the scripted updater to see the effects.
class UpdatesTest : public ::testing::Test {
 protected:
  UpdatesTest() {
    updates_ = std::make_unique<Updates>(
        main_, defaults_,
        [this](SoftwareUpdaterDelegate&) {
          auto updater = std::make_unique<ScriptedSoftwareUpdater>();
          // Differs from the switch's initial false, so the first test can tell that the setting
          // was really read.
          updater->checks = true;
          // The delegate owns the updater; this raw pointer is valid only while updates_ exists.
          updater_ = updater.get();
          return updater;
        },
        [this](std::string_view line) { log_.emplace_back(line); });
    updates_->setIsStreaming([this] { return streaming_; });
  }

  // Delivers a downloaded update; returns how often its block has run so far.
  std::shared_ptr<int> download(const std::string& version) {
    // Shared because the install block may run long after this function has returned.
    auto runs = std::make_shared<int>(0);
    bool answer = false;
    // Posted rather than called directly because the delegate asserts that it is on the main
    // queue. Capturing answer by reference works since the queue is drained before this function
    // returns.
    main_.post([&, runs] { answer = updates_->willInstallUpdateOnQuit(UpdateItem{version}, [runs] { ++*runs; }); });
    main_.runUntilIdle();
    EXPECT_TRUE(answer);
    return runs;
  }

  // One minute equals the waiter's check interval, so minutes(n) lets a waiting install make n
  // checks.
  void minutes(int n) { main_.advance(seconds(60.0 * n)); }

  // The queue and settings are declared before updates_, which refers to both, so they are
  // destroyed after it.
  ManualQueue main_;
  MemorySettingsStore defaults_;
  ScriptedSoftwareUpdater* updater_ = nullptr;
  std::unique_ptr<Updates> updates_;
  std::vector<std::string> log_;
  bool streaming_ = false;
};

TEST_F(UpdatesTest, StartsFromTheUpdatersSettingsWithNothingOffered) {
  EXPECT_TRUE(updates_->checksAutomatically());
  EXPECT_FALSE(updates_->installsAutomatically());
  EXPECT_FALSE(updates_->available());
}

TEST_F(UpdatesTest, WithNoSessionTheUpdateInstallsAtTheSecondCheckNotTheFirst) {
  auto runs = download("1.2");
  EXPECT_EQ(log_.back(), "Downloaded update 1.2; it installs once no session is running");
  minutes(1);
  EXPECT_EQ(*runs, 0);
  minutes(1);
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(log_.back(), "Installing the downloaded update while no session is running");
  EXPECT_FALSE(updates_->hasPendingInstallation());
}

TEST_F(UpdatesTest, ASessionHoldsTheUpdateBackAndOneBetweenChecksRestartsTheCount) {
  streaming_ = true;
  auto runs = download("1.2");
  // Five checks, each of which finds a session.
  minutes(5);
  EXPECT_EQ(*runs, 0);
  streaming_ = false;
  minutes(1);  // first check without a session
  streaming_ = true;
  minutes(1);  // a session again: the count restarts
  // The busy check undid the earlier idle one, so two more idle checks are needed: the next must
  // not install and the one after must.
  streaming_ = false;
  minutes(1);
  EXPECT_EQ(*runs, 0);
  minutes(1);
  EXPECT_EQ(*runs, 1);
}

TEST_F(UpdatesTest, ASecondDownloadReplacesTheFirstAndTheBlockRunsOnce) {
  auto first = download("1.2");
  minutes(1);
  // The first waiter has already seen one idle check and now finds the new block in the slot. Ten
  // more minutes give both waiters ample chances, which shows that the block still runs only once.
  auto second = download("1.3");
  minutes(10);
  EXPECT_EQ(*first, 0);
  EXPECT_EQ(*second, 1);
}

TEST_F(UpdatesTest, OnlyAScheduledUpdateTheUpdaterDoesNotShowIsOfferedUntilAttendedOrFinished) {
  int changes = 0;
  // The token has to stay in scope, or the observer would expire and changes would remain 0.
  auto token = updates_->observe([&] { ++changes; });
  // Neither call may produce an offer: in the first the user asked for the check, and in the
  // second the updater shows the update itself.
  updates_->willHandleShowingUpdate(false, UpdateItem{"2.0"}, true);
  updates_->willHandleShowingUpdate(true, UpdateItem{"2.0"}, false);
  EXPECT_FALSE(updates_->available());
  updates_->willHandleShowingUpdate(false, UpdateItem{"2.0"}, false);
  EXPECT_EQ(updates_->available(), "2.0");
  // Offering the same version again changes nothing, so the count stays at 1.
  updates_->willHandleShowingUpdate(false, UpdateItem{"2.0"}, false);
  EXPECT_EQ(changes, 1);
  updates_->didReceiveUserAttention(UpdateItem{"2.0"});
  EXPECT_FALSE(updates_->available());
  updates_->willHandleShowingUpdate(false, UpdateItem{"2.1"}, false);
  updates_->willFinishUpdateSession();
  EXPECT_FALSE(updates_->available());
  // The four changes are 2.0 offered, cleared by attention, 2.1 offered, and cleared by the
  // session's end.
  EXPECT_EQ(changes, 4);
  EXPECT_TRUE(updates_->shouldHandleShowingScheduledUpdate(UpdateItem{"2.1"}, true));
  EXPECT_FALSE(updates_->shouldHandleShowingScheduledUpdate(UpdateItem{"2.1"}, false));
  EXPECT_TRUE(updates_->supportsGentleScheduledUpdateReminders());
}

TEST_F(UpdatesTest, SwitchesChangeTheUpdaterFirstAndNotifyOnlyOnChange) {
  std::vector<bool> seenByObserver;
  // Records the updater's own setting at the moment of notification; seeing false there proves the
  // updater was changed before the switch.
  auto token = updates_->observe([&] { seenByObserver.push_back(updater_->checks); });
  updates_->setChecksAutomatically(false);
  EXPECT_EQ(seenByObserver, std::vector<bool>{false});
  // A repeated value still reaches the updater, hence two "checks off" entries below, but
  // observers hear nothing.
  updates_->setChecksAutomatically(false);
  EXPECT_EQ(seenByObserver.size(), 1u);
  updates_->setInstallsAutomatically(true);
  EXPECT_TRUE(updater_->downloads);
  EXPECT_TRUE(updates_->installsAutomatically());
  EXPECT_EQ(updater_->calls, (std::vector<std::string>{"checks off", "checks off", "downloads on"}));
}

TEST_F(UpdatesTest, RelaunchAsksForTheDisplayHandOverAndAbortsAreLogged) {
  updates_->willRelaunchApplication();
  EXPECT_EQ(defaults_.boolean("handOverDisplayOnQuit"), true);
  EXPECT_EQ(log_.back(), "Relaunching for an update");
  updates_->didAbort("The update feed could not be reached.");
  EXPECT_EQ(log_.back(), "Update check failed: The update feed could not be reached.");
}

TEST_F(UpdatesTest, AWaiterEndsQuietlyWhenTheDelegateIsGone) {
  auto runs = download("1.2");
  // Destroys the delegate while its waiter sleeps with a block pending. The queue lives on, so
  // advancing it would expose a waiter that still ran the block.
  updates_.reset();
  minutes(5);
  EXPECT_EQ(*runs, 0);
}

}  // namespace
}  // namespace tarnwick
