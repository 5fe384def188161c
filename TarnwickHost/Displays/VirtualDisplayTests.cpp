// VirtualDisplay against the in-memory display system, with the test playing
// the helper process on the other ends of its command socket and reply pipe;
// time is virtual (the main queue's manual clock).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "HostCore/DisplayDescription.h"
#include "Platform/Display/Fake/FakeDisplaySystem.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Displays/MainDisplay.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

namespace tarnwick {
namespace {

using Pairs = std::vector<std::pair<DisplayID, DisplayID>>;
using Origins = std::map<DisplayID, std::pair<std::int32_t, std::int32_t>>;

class VirtualDisplayTest : public ::testing::Test {
 protected:
  static constexpr DisplayID builtin = 1, external = 2;

  void SetUp() override {
    displays_.add({.id = builtin, .isBuiltin = true, .bounds = {0, 0, 1920, 1080}});
    displays_.add({.id = external, .vendor = 0x1234, .bounds = {-1920, 0, 1920, 1080}});
  }
  void TearDown() override {
    // Removal runs while the queue, the display system and the services still exist, since the
    // display refers to all of them. Tests that removed the display themselves are skipped.
    if (display_ && !display_->isRemoved) run(display_->remove());
  }

  // A virtual display whose helper is this test.
  std::shared_ptr<VirtualDisplay> makeDisplay() {
    // output_ is the display as the helper would own it. 1210x834 points at high density are
    // 2420x1668 pixels.
    output_ = displays_.createVirtualDisplay({.name = "Test", .vendorID = virtualDisplayVendor});
    output_->apply({.hiDPI = true, .width = 1210, .height = 834, .refreshRate = 60});
    // Index 0 of each pair goes to the display and index 1 stays with the test: it reads commands
    // from the socket and writes replies into the pipe.
    int commands[2], replies[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands), 0);
    EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    commands_.reset(commands[1]);
    replies_.reset(replies[1]);
    auto input = std::make_shared<HelperInput>(UniqueFd(commands[0]));
    auto reader = std::make_shared<HelperReplies>(UniqueFd(replies[0]));
    reader->start();
    // 4242 is only a number here. Whether the helper runs is a flag, and terminating it just
    // counts, so no process is ever signalled.
    VirtualDisplay::Helper helper{4242,
                                  [this] { return helperRunning_; },
                                  [this] { ++terminated_; },
                                  input,
                                  [this, input] {
                                    input->close();
                                    // Plays a helper that ends when its input closes. The
                                    // transaction count is taken before output_ goes, so a test
                                    // can tell what the display had already asked of the system
                                    // while its helper was alive.
                                    if (helperExits_) {
                                      transactionsAtClose_ = displays_.transactions().size();
                                      output_.reset();
                                      helperRunning_ = false;
                                    }
                                  },
                                  reader};
    display_ = std::make_shared<VirtualDisplay>(services_, output_->displayID(), 60, std::move(helper));
    return display_;
  }

  // The next command line the display sent, or "" after a few seconds.
  std::string readCommand() {
    // Reads one byte at a time so that nothing of a following command is swallowed. The wait is in
    // real time, up to 5 seconds per byte; a timeout or a closed socket returns what has arrived
    // so far.
    std::string line;
    char c;
    pollfd fd{commands_.get(), POLLIN, 0};
    while (::poll(&fd, 1, 5000) == 1 && ::read(commands_.get(), &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // The text goes out as it is, so each reply needs its own line feed, and several replies can be
  // sent in one call.
  void answer(std::string_view text) {
    ASSERT_EQ(::write(replies_.get(), text.data(), text.size()), ssize_t(text.size()));
  }

  // Runs a task on the main queue; `step` of virtual time passes per round.
  template <typename T>
  T run(asio::awaitable<T> task, Duration step = seconds(0.1)) {
    return finish(spawn(main_, std::move(task)), step);
  }
  template <typename T>
  T finish(TaskHandle<T> handle, Duration step = seconds(0.1)) {
    // Pipes and child processes work in real time while timeouts run on the virtual clock. Each
    // round therefore sleeps 1 ms to let real input arrive and then advances the clock by `step`.
    // A step of zero holds virtual time still, so no timeout can expire during the wait; 5000
    // rounds bound it to at least 5 real seconds.
    for (int round = 0; round < 5000 && !handle.isDone(); ++round) {
      main_.runUntilIdle();
      if (handle.isDone()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      main_.advance(step);
    }
    return handle.result();
  }
  int logged(std::string_view start) const {
    // Compares only the start of each line, so a test can leave out a variable ending.
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](auto& l) { return l.starts_with(start); }));
  }
  DisplayID id() const { return display_->displayID; }

  // The order of these members matters. displays_ takes its clock from main_, services_ refers to
  // the four members before it, and display_ needs services_ for its whole life, so it is declared
  // after it and destroyed first.
  ManualQueue main_{"TarnwickHost.main"};
  FakeDisplaySystem displays_{main_.manualClock()};
  MemorySettingsStore settings_;
  std::vector<std::string> log_;
  DisplayServices services_{displays_, main_, settings_, [this](std::string_view m) { log_.emplace_back(m); }, {}};
  std::unique_ptr<VirtualDisplayOutput> output_;
  std::shared_ptr<VirtualDisplay> display_;
  UniqueFd commands_, replies_;
  bool helperRunning_ = true;
  // When false, closing the input changes nothing and the helper seems to hang.
  bool helperExits_ = true;
  int terminated_ = 0;
  // Number of transactions made by the time the helper's input was closed.
  std::size_t transactionsAtClose_ = 0;
};

TEST_F(VirtualDisplayTest, ALateReplyIsTakenByItsOwnRequestNotTheNext) {
  makeDisplay();
  auto first = spawn(main_, display_->reshape(1920, 1080, 1, 60));
  main_.runUntilIdle();
  EXPECT_EQ(readCommand(), "mode 1920x1080@1@60");
  // Exactly the reply timeout passes, so the first request gives up while its answer is still
  // owed.
  main_.advance(seconds(VirtualDisplay::replyTimeout));
  ASSERT_TRUE(first.isDone());
  EXPECT_FALSE(first.result());

  auto second = spawn(main_, display_->reshape(1280, 800, 2, 120));
  main_.runUntilIdle();
  EXPECT_EQ(readCommand(), "mode 1280x800@2@120");
  // The display must already have its new size when "ok" arrives, because reshape checks it
  // afterwards: 640x400 points at high density are the requested 1280x800 pixels.
  output_->apply({.hiDPI = true, .width = 640, .height = 400, .refreshRate = 120});
  answer("failed\nok\n");  // the first request's late answer, then the second's
  // If the second request took the first line it would see "failed" and return false. The zero
  // step keeps it from timing out meanwhile.
  EXPECT_TRUE(finish(second, {}));
  EXPECT_EQ(display_->refreshRate, 120);
  EXPECT_EQ(logged("Reshaped virtual display " + std::to_string(id()) + " to 1280x800 pixels at 2x, 120 Hz"), 1);
}

TEST_F(VirtualDisplayTest, ReshapeChecksTheNewSizeTwentyTimesBeforeGivingUp) {
  makeDisplay();
  // A new mode shows up only after 60 virtual seconds, far beyond the time reshape keeps checking,
  // so every check sees the old size although the helper said "ok".
  displays_.delaySettings(seconds(60));
  auto task = spawn(main_, display_->reshape(1920, 1080, 1, 120));
  main_.runUntilIdle();
  EXPECT_EQ(readCommand(), "mode 1920x1080@1@120");
  output_->apply({.hiDPI = false, .width = 1920, .height = 1080, .refreshRate = 120});
  answer("ok\n");
  const auto answered = main_.clock().now();
  EXPECT_FALSE(finish(task));
  // The checks must stretch over at least 2 seconds of virtual time. After they fail, the recorded
  // refresh rate stays at 60 rather than the requested 120.
  EXPECT_GE(main_.clock().now() - answered, seconds(2));
  EXPECT_EQ(display_->refreshRate, 60);
  EXPECT_EQ(logged("Virtual display " + std::to_string(id()) + " didn't take 1920x1080 at 1x"), 1);

  // Without a running helper the request fails. The flag is set back so that TearDown removes a
  // display whose helper is running.
  helperRunning_ = false;
  EXPECT_FALSE(run(display_->reshape(1920, 1080, 1, 60)));
  helperRunning_ = true;
}

TEST_F(VirtualDisplayTest, MirroringTakesSettledBuiltInAndStandInDisplaysOnce) {
  makeDisplay();
  // The built-in display is taken at once, because displays online when the VirtualDisplay is
  // constructed count as settled.
  display_->mirror();
  ASSERT_EQ(displays_.transactions().size(), 1u);
  EXPECT_EQ(displays_.transactions()[0].mirrors, (Pairs{{builtin, id()}}));
  EXPECT_EQ(display_->mirroredDisplays, std::vector<DisplayID>{builtin});
  EXPECT_EQ(logged("Displays [1] mirror virtual display " + std::to_string(id())), 1);

  display_->mirror();  // nothing left to do: no transaction, and main stays
  EXPECT_EQ(displays_.beginCount(), 1);
  EXPECT_FALSE(display_->previousMain);

  displays_.add({.id = 5,
                 .vendor = standInVendor,
                 .bounds = {0, 1080, 1920, 1080},
                 .arrivesAt = main_.clock().now() + seconds(1)});
  display_->mirror();  // not online yet
  main_.advance(seconds(2));
  display_->mirror();  // first seen now
  // Display 5 was first seen by the call just above, so settling counts from there and not from
  // its arrival: 2.9 seconds are too few, and the further 0.1 makes the 3 it needs.
  main_.advance(seconds(2.9));
  display_->mirror();
  EXPECT_EQ(displays_.beginCount(), 1);
  main_.advance(seconds(0.1));
  display_->mirror();
  ASSERT_EQ(displays_.transactions().size(), 2u);
  // Only the newcomer is configured; display 1 already mirrors and is merely kept in the list.
  EXPECT_EQ(displays_.transactions()[1].mirrors, (Pairs{{5, id()}}));
  EXPECT_EQ(display_->mirroredDisplays, (std::vector<DisplayID>{1, 5}));
}

TEST_F(VirtualDisplayTest, ARefusedMirrorIsLoggedOncePerTargetListAndRetried) {
  makeDisplay();
  // A transaction that can't even begin leaves no trace: nothing is logged and no failed list is
  // kept.
  displays_.failNextBegins(1);
  display_->mirror();
  EXPECT_TRUE(log_.empty());
  displays_.scriptCompletions({-7, -7});
  display_->mirror();
  // The second refusal of the same list [1] is retried but not logged again.
  display_->mirror();
  EXPECT_EQ(logged("Couldn't mirror displays [1] (-7); will retry"), 1);
  EXPECT_EQ(display_->failedTargets, std::vector<DisplayID>{builtin});
  // The scripted refusals are used up, so this attempt succeeds and clears failedTargets; the
  // refusal after unmirror is therefore logged afresh.
  display_->mirror();
  EXPECT_TRUE(display_->failedTargets.empty());
  display_->unmirror();
  displays_.scriptCompletions({-7});
  display_->mirror();
  EXPECT_EQ(logged("Couldn't mirror displays"), 2);
  // Each attempt counts, including the one that could not begin: four by mirror, one by unmirror
  // and the last refused mirror.
  EXPECT_EQ(displays_.beginCount(), 6);
}

TEST_F(VirtualDisplayTest, AFailedUnmirrorIsRetriedOnTheNextRound) {
  makeDisplay();
  display_->mirror();
  // The system refuses the first release on completion, and the next one can't begin. Both times
  // display 1 must stay listed, or no later call would know that it still has to be let go.
  displays_.scriptCompletions({3});
  display_->unmirror();
  EXPECT_EQ(displays_.mirrorsDisplay(builtin), id());
  EXPECT_EQ(display_->mirroredDisplays, std::vector<DisplayID>{builtin});
  displays_.failNextBegins(1);
  display_->unmirror();
  EXPECT_EQ(display_->mirroredDisplays, std::vector<DisplayID>{builtin});
  display_->unmirror();
  EXPECT_EQ(displays_.mirrorsDisplay(builtin), 0u);
  EXPECT_TRUE(display_->mirroredDisplays.empty());
  EXPECT_EQ(
      logged("Displays [1] no longer mirror virtual display " + std::to_string(id()) + ": it's a separate display"), 1);
  display_->unmirror();  // nothing mirrors any more: no transaction
  // One begin for mirror and three for the release attempts; the last unmirror finds an empty list
  // and adds none.
  EXPECT_EQ(displays_.beginCount(), 4);
}

TEST_F(VirtualDisplayTest, WithTheLidClosedMirroringTakesTheMainRoleAndUnmirrorGivesItBack) {
  // With the built-in display offline and the external one at (0, 0) nothing is left to mirror, so
  // mirror() goes on to takeMain.
  displays_.update(builtin, [](auto& d) { d.isOnline = false; });
  displays_.update(external, [](auto& d) { d.bounds.x = 0; });
  makeDisplay();
  display_->mirror();
  ASSERT_EQ(displays_.transactions().size(), 1u);
  EXPECT_TRUE(displays_.transactions()[0].mirrors.empty());
  // Every origin moves by the same amount so that the virtual display lands on (0, 0): it stood at
  // x = 1920, so the external display goes from 0 to -1920.
  EXPECT_EQ(displays_.transactions()[0].origins, (Origins{{external, {-1920, 0}}, {id(), {0, 0}}}));
  EXPECT_EQ(displays_.mainDisplay(), id());
  EXPECT_EQ(display_->previousMain, external);
  EXPECT_EQ(savedMainDisplay(settings_), external);
  EXPECT_EQ(logged("Virtual display " + std::to_string(id()) + " is the main display in place of 2"), 1);
  // The role is already taken, so a further round starts no transaction.
  display_->mirror();
  EXPECT_EQ(displays_.beginCount(), 1);

  display_->unmirror();
  EXPECT_EQ(displays_.mainDisplay(), external);
  EXPECT_EQ(logged("Display 2 is the main display again"), 1);
  EXPECT_FALSE(display_->tookMain);
  EXPECT_EQ(savedMainDisplay(settings_), external);  // removed only once the virtual display is gone
  // The role has been given back, so a second call does nothing and the count stays at one
  // transaction to take it and one to return it.
  display_->restoreMain();
  EXPECT_EQ(displays_.beginCount(), 2);
}

TEST_F(VirtualDisplayTest, AnIdleDisplayIsLeftAloneByMirrorAndUnmirror) {
  makeDisplay();
  display_->mirror();
  // An idle display keeps its mirrors: unmirror neither asks the system to release them nor clears
  // the list.
  display_->becomeIdle();
  display_->unmirror();
  display_->mirror();
  EXPECT_EQ(displays_.beginCount(), 1);
  EXPECT_EQ(display_->mirroredDisplays, std::vector<DisplayID>{builtin});
}

TEST_F(VirtualDisplayTest, SummaryNamesTheMainDisplayAndLabelsEveryOnlineOne) {
  makeDisplay();
  display_->mirror();
  displays_.add({.id = 7, .isActive = false, .vendor = standInVendor, .bounds = {0, 2000, 800, 600}});
  const std::string v = std::to_string(id());
  EXPECT_EQ(VirtualDisplay::displaySummary(displays_),
            "main 1; online: 1 built-in mirrors " + v + ", 2, " + v + " virtual, 7 stand-in inactive");
  // A main display that isn't online must be marked as such, and the built-in display, now
  // offline, must vanish from the list.
  displays_.setMain(99);
  displays_.update(builtin, [](auto& d) { d.isOnline = false; });
  displays_.update(external, [](auto& d) { d.bounds.x = 50; });
  displays_.update(id(), [](auto& d) { d.isActive = false; });
  EXPECT_TRUE(VirtualDisplay::displaySummary(displays_).starts_with("main 99 (offline); online: 2, "));
}

TEST_F(VirtualDisplayTest, MakeMainShiftsEveryOriginInOneTransaction) {
  displays_.add({.id = 3, .mirrors = builtin, .bounds = {0, 0, 1920, 1080}});
  displays_.add({.id = 4, .isActive = false, .bounds = {4000, 0, 800, 600}});
  EXPECT_FALSE(makeMain(displays_, builtin));  // already at (0, 0)
  EXPECT_FALSE(makeMain(displays_, 3));        // a mirror
  EXPECT_FALSE(makeMain(displays_, 4));        // inactive
  EXPECT_EQ(displays_.beginCount(), 0);
  EXPECT_TRUE(makeMain(displays_, external));
  ASSERT_EQ(displays_.transactions().size(), 1u);
  // The new main display's origin is subtracted from each origin: with the external display at
  // -1920, the built-in one moves from 0 to 1920. Mirror 3 and inactive display 4 get no origin of
  // their own.
  EXPECT_EQ(displays_.transactions()[0].origins, (Origins{{builtin, {1920, 0}}, {external, {0, 0}}}));
  EXPECT_EQ(displays_.mainDisplay(), external);
  // A transaction the system refuses must be reported as false.
  displays_.scriptCompletions({1});
  EXPECT_FALSE(makeMain(displays_, builtin));
}

TEST_F(VirtualDisplayTest, TakingTheMainRolePrefersTheRememberedDisplay) {
  // Another virtual display holds the main role at this point, while the settings remember the
  // built-in one. previousMain must be the remembered display, not display 7, or the role would
  // later go back to a virtual display.
  displays_.add({.id = 7, .vendor = virtualDisplayVendor, .bounds = {0, 0, 1920, 1080}});
  displays_.update(builtin, [](auto& d) { d.bounds.x = 1920; });
  setSavedMainDisplay(settings_, builtin);
  makeDisplay();
  display_->takeMain();
  EXPECT_EQ(displays_.mainDisplay(), id());
  EXPECT_EQ(display_->previousMain, builtin);
  EXPECT_EQ(savedMainDisplay(settings_), builtin);
  display_->takeMain();  // once until the role is given back
  EXPECT_EQ(displays_.beginCount(), 1);
}

// The remembered display is kept only while a virtual display still holds the main role, since
// restoring has to wait for it to go. In the other cases the matter is settled and the setting is
// dropped, with a transaction only where the system picked a different display.
TEST_F(VirtualDisplayTest, RestoringTheMainDisplayAtStartOrAfterRemoval) {
  const struct {
    const char* name;
    std::function<void(FakeDisplaySystem&)> arrange;
    DisplayID saved;
    bool keepsSetting;
    int transactions;
    const char* logLine;
  } cases[] = {
      {"a virtual display of ours holds the role",
       [](auto& d) {
         d.add({.id = 7, .vendor = virtualDisplayVendor, .bounds = {0, 0, 800, 600}});
         d.update(builtin, [](auto& b) { b.bounds.x = 800; });
       },
       builtin, true, 0, nullptr},
      {"the saved display went offline", [](auto& d) { d.update(external, [](auto& e) { e.isOnline = false; }); },
       external, false, 0, nullptr},
      {"the system already gave it back", [](auto&) {}, builtin, false, 0, nullptr},
      {"the system picked another display", [](auto&) {}, external, false, 1,
       "Display 2 is the main display again (macOS had picked 1)"},
  };
  for (const auto& c : cases) {
    // Each case gets its own displays, settings and log, so none sees what another changed.
    FakeDisplaySystem displays;
    displays.add({.id = builtin, .isBuiltin = true, .bounds = {0, 0, 1920, 1080}});
    displays.add({.id = external, .bounds = {-1920, 0, 1920, 1080}});
    c.arrange(displays);
    MemorySettingsStore settings;
    setSavedMainDisplay(settings, c.saved);
    std::vector<std::string> log;
    DisplayServices services{displays, main_, settings, [&](std::string_view m) { log.emplace_back(m); }, {}};
    restoreMainDisplay(services);
    EXPECT_EQ(savedMainDisplay(settings).has_value(), c.keepsSetting) << c.name;
    EXPECT_EQ(displays.transactions().size(), std::size_t(c.transactions)) << c.name;
    EXPECT_EQ(log, c.logLine ? std::vector<std::string>{c.logLine} : std::vector<std::string>{}) << c.name;
  }
  // A value of the wrong type, or a number too large for a display id, counts as no remembered
  // display.
  settings_.set(mainDisplayToRestoreKey, "1");
  EXPECT_FALSE(savedMainDisplay(settings_));
  settings_.set(mainDisplayToRestoreKey, std::int64_t{1} << 40);
  EXPECT_FALSE(savedMainDisplay(settings_));
}

TEST_F(VirtualDisplayTest, RemovalReleasesMirrorsBeforeTheHelperEndsThenRestoresTheMainDisplay) {
  makeDisplay();
  display_->mirror();
  // Stands for a main display remembered earlier, so removal has something to restore.
  setSavedMainDisplay(settings_, external);
  run(display_->remove());
  EXPECT_TRUE(display_->isRemoved);
  // Mirroring was the first transaction, and the release must be the second, made before the
  // helper's input closes. Once the helper ends, its display is gone and can't be configured any
  // more.
  ASSERT_EQ(transactionsAtClose_, 2u);
  EXPECT_EQ(displays_.transactions()[1].mirrors, (Pairs{{builtin, 0}, {id(), builtin}}));
  EXPECT_TRUE(display_->mirroredDisplays.empty());
  EXPECT_EQ(terminated_, 0);
  EXPECT_EQ(logged("Removed virtual display " + std::to_string(id())), 1);
  // The main display is put back by work that may still be pending when remove() returns, so the
  // clock moves on before the check.
  main_.advance(seconds(1));
  EXPECT_EQ(displays_.mainDisplay(), external);
  EXPECT_EQ(logged("Display 2 is the main display again (macOS had picked 1)"), 1);
  EXPECT_FALSE(savedMainDisplay(settings_));
  EXPECT_FALSE(display_->prepareHandoff());
}

TEST_F(VirtualDisplayTest, AtStartupTheRememberedDisplayWaitsForOldVirtualDisplaysToGo) {
  displays_.add({.id = 7, .vendor = virtualDisplayVendor, .bounds = {0, 0, 800, 600}});
  displays_.update(builtin, [](auto& d) { d.bounds.x = 800; });
  setSavedMainDisplay(settings_, builtin);
  auto task = spawn(main_, restoreMainDisplayAtStartup(services_));
  // While display 7 holds the role the task must keep waiting; acting now would leave nothing to
  // correct once the system picks another display.
  main_.advance(seconds(1));
  displays_.erase(7);  // the old copy's helper has gone; the system picked display 2
  displays_.update(external, [](auto& d) { d.bounds.x = 0; });
  main_.advance(seconds(3));
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(displays_.mainDisplay(), builtin);
  EXPECT_EQ(logged("Display 1 is the main display again (macOS had picked 2)"), 1);
  // The remembered display is dropped only now that it has the role again.
  EXPECT_FALSE(savedMainDisplay(settings_));
}

TEST_F(VirtualDisplayTest, AHelperThatDoesNotEndIsTerminatedAfterThreeSeconds) {
  // Closing the input has no effect on this helper, so remove() has to wait out its limit and then
  // terminate it once. The clock moves in steps of 0.1 second, hence the half second of slack in
  // the upper bound.
  helperExits_ = false;
  makeDisplay();
  const auto start = main_.clock().now();
  run(display_->remove());
  EXPECT_EQ(terminated_, 1);
  EXPECT_GE(main_.clock().now() - start, seconds(3));
  EXPECT_LT(main_.clock().now() - start, seconds(3.5));
}

TEST_F(VirtualDisplayTest, HandOffAsksTheHelperToLinger) {
  makeDisplay();
  // The path follows from the helper's process id alone. No reply is awaited, as a linger line
  // gets none.
  EXPECT_EQ(display_->prepareHandoff(), helperSocketPath(4242));
  EXPECT_EQ(readCommand(), "linger 60");
  helperRunning_ = false;
  // A helper that has ended can't linger, so there is no socket to hand over.
  EXPECT_FALSE(display_->prepareHandoff());
  helperRunning_ = true;
}

// These tests start real child processes, with a shell script in place of the host program.
class VirtualDisplayCreateTest : public VirtualDisplayTest {
 protected:
  // A helper program that is a shell script.
  void script(const std::string& body) {
    services_.helperExecutable = folder_ / "helper";
    // The temporary stream closes at the end of this statement. That has to happen before the
    // script is started, because Linux refuses to execute a file that is open for writing.
    std::ofstream(services_.helperExecutable) << "#!/bin/sh\n" << body << "\n";
    ::chmod(services_.helperExecutable.c_str(), 0700);
  }
  std::shared_ptr<VirtualDisplay> create() {
    // The zero step holds virtual time still, so a slow start of the shell can't run into the
    // reply timeout.
    return run(VirtualDisplay::create(services_, 2420, 1668, 2, 60, "Test"), {});
  }

  std::filesystem::path folder_ = [] {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/VirtualDisplayCreateTest-XXXXXX";
    return std::filesystem::path(::mkdtemp(name));
  }();
  // Runs after TearDown, so the folder outlasts the removal of the display.
  ~VirtualDisplayCreateTest() override { std::filesystem::remove_all(folder_); }
};

// A ready line needs a display id that is neither zero nor too large: 4294967296 is 2^32, one past
// the 32-bit range. "ready 5" without a line feed never becomes a line, so it counts as no
// response, just like a helper that exits silently.
TEST_F(VirtualDisplayCreateTest, AnyFirstLineButAValidReadyLineFails) {
  const struct {
    const char* body;
    const char* logLine;
  } cases[] = {
      {"echo 'ready 0'", "Virtual display helper failed: ready 0"},
      {"echo 'ready abc'", "Virtual display helper failed: ready abc"},
      {"echo 'ready 4294967296'", "Virtual display helper failed: ready 4294967296"},
      {"echo failed; exit 1", "Virtual display helper failed: failed"},
      {"exit 0", "Virtual display helper failed: no response"},
      {"printf 'ready 5'", "Virtual display helper failed: no response"},
  };
  for (const auto& c : cases) {
    log_.clear();
    script(c.body);
    EXPECT_FALSE(create()) << c.body;
    // Comparing the whole log shows that each failure is reported exactly once.
    EXPECT_EQ(log_, std::vector<std::string>{c.logLine}) << c.body;
  }
  // A program that can't be started is told apart from one that starts and then fails.
  services_.helperExecutable = folder_ / "missing";
  log_.clear();
  EXPECT_FALSE(create());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("Couldn't start the virtual display helper: "));
}

TEST_F(VirtualDisplayCreateTest, TheHelperGetsTheGeometryAndItsReadyLineMakesTheDisplay) {
  // The arguments are written before "ready 77", so the file is complete once create() returns.
  // cat then keeps the script alive until its input is closed, as a real helper would stay.
  script("echo \"$1 $2 $3\" > '" + (folder_ / "arguments").string() + "'; echo 'ready 77'; cat > /dev/null");
  auto display = create();
  ASSERT_TRUE(display);
  EXPECT_EQ(display->displayID, 77u);
  EXPECT_EQ(display->refreshRate, 60);
  EXPECT_TRUE(display->isHelperRunning());
  std::string arguments;
  std::getline(std::ifstream(folder_ / "arguments"), arguments);
  EXPECT_EQ(arguments, "--virtual-display 2420x1668@2@60 Test");
  EXPECT_EQ(logged("Created virtual display 77 (2420x1668 pixels at 2x, 60 Hz) in helper " +
                   std::to_string(display->helperPID)),
            1);
  run(display->remove());
  // remove() ran on virtual time, which passes far faster than real time, so the process may still
  // be ending. This waits up to 5 real seconds for it.
  for (int i = 0; i < 500 && display->isHelperRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(display->isHelperRunning());
}

}  // namespace
}  // namespace tarnwick
