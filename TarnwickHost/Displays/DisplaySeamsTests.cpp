// The display seams pass host control's calls to the concrete displays and
// keeper, and keep one identity per display across them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Base/ManualQueue.h"
#include "Platform/Desktop/Fake/RecordingPowerManagement.h"
#include "Platform/Display/Fake/FakeDisplaySystem.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Displays/DisplaySeams.h"
#include "TarnwickHost/Displays/MainDisplay.h"

namespace tarnwick {
namespace {

// The seams run over a fake display system, in-memory settings and a queue driven by hand, so no
// thread or helper process is involved. makeDisplay() builds a real VirtualDisplay whose helper
// consists of closures and two descriptor pairs, with the far ends held by the fixture. One test
// checks the answers of DisplaysSeam; the other leads a single display through use, keep, kept and
// takeKept, comparing pointers to show that it stays the same object on both sides.
class DisplaySeamsTest : public ::testing::Test {
 protected:
  static constexpr DisplayID builtin = 1;
  static constexpr DisplayID external = 2;

  void SetUp() override {
    // The external display starts at x = 1920, where the 1920-wide built-in one ends, so the two
    // adjoin without overlapping.
    displays_.add({.id = builtin, .isBuiltin = true, .bounds = {0, 0, 1920, 1080}});
    displays_.add({.id = external, .bounds = {1920, 0, 2560, 1440}});
  }

  // A display whose helper is played by the test: it never answers and
  // ends, taking its display along, when its input is closed.
  std::shared_ptr<control::VirtualDisplay> makeDisplay() {
    output_ = displays_.createVirtualDisplay({.name = "Test", .vendorID = virtualDisplayVendor});
    // At scale 2 this mode is the 2420x1668 pixels that the keeper test passes on: 2 x 1210 and 2
    // x 834.
    output_->apply({.hiDPI = true, .width = 1210, .height = 834, .refreshRate = 60});
    int commands[2], replies[2];
    // Commands need a socket because HelperInput writes with send(), which fails on a pipe;
    // replies are only read, so a pipe will do.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands), 0);
    EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    // The far ends stay open in the fixture. Closing them would look to the display like a helper
    // that had gone away.
    commandEnd_.reset(commands[1]);
    replyEnd_.reset(replies[1]);
    auto input = std::make_shared<HelperInput>(UniqueFd(commands[0]));
    auto reader = std::make_shared<HelperReplies>(UniqueFd(replies[0]));
    reader->start();
    // No process is started for this id; the closures stand in for it by reading and changing
    // running_ and output_, so the display must not be used after the fixture is gone.
    VirtualDisplay::Helper helper{4243,
                                  [this] { return running_; },
                                  [this] { running_ = false; },
                                  input,
                                  [this, input] {
                                    input->close();
                                    output_.reset();
                                    running_ = false;
                                  },
                                  reader};
    return std::make_shared<VirtualDisplaySeam>(
        std::make_shared<VirtualDisplay>(services_, output_->displayID(), 60, std::move(helper)));
  }

  void run(asio::awaitable<void> task) {
    auto handle = spawn(main_, std::move(task));
    // Nothing runs on this queue by itself, so the task has to finish here without waiting for
    // time to pass.
    main_.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    handle.result();
  }

  ManualQueue main_{"TarnwickHost.main"};
  // Shares the clock of main_, which must therefore be declared first.
  FakeDisplaySystem displays_{main_.manualClock()};
  MemorySettingsStore settings_;
  DisplayServices services_{displays_, main_, settings_, [](std::string_view) {}, {}};
  RecordingPowerManagement power_;
  std::unique_ptr<VirtualDisplayOutput> output_;
  UniqueFd commandEnd_, replyEnd_;
  bool running_ = true;
};

TEST_F(DisplaySeamsTest, DisplaysAnswerFromTheDisplaySystemTheSettingsAndThePowerSource) {
  DisplaysSeam seam(services_, power_);
  EXPECT_FALSE(seam.lidIsClosed());  // unreadable
  power_.lid = true;
  EXPECT_TRUE(seam.lidIsClosed());

  EXPECT_EQ(seam.onlineDisplays(), (std::vector<std::uint32_t>{builtin, external}));
  EXPECT_FALSE(seam.savedMainDisplay());
  setSavedMainDisplay(settings_, external);
  EXPECT_EQ(seam.savedMainDisplay(), external);

  EXPECT_TRUE(seam.makeMain(external));
  EXPECT_EQ(displays_.mainDisplay(), external);
  EXPECT_EQ(seam.displaySummary(), VirtualDisplay::displaySummary(displays_));
}

TEST_F(DisplaySeamsTest, AKeptDisplayComesBackAsTheSameDisplayAndLeavesTheKeeperWhenTaken) {
  DisplayKeeper keeper(services_, power_);
  DisplayKeeperSeam seam(keeper);
  auto display = makeDisplay();
  const auto concrete = VirtualDisplaySeam::concrete(display);
  ASSERT_TRUE(concrete);
  EXPECT_EQ(display->displayID(), concrete->displayID);

  seam.use({display, "ipad", 2420, 1668, 2});
  ASSERT_TRUE(keeper.inUse);
  EXPECT_EQ(keeper.inUse->display, concrete);

  // A display in use is not a kept one: use() fills only the keeper's inUse slot.
  EXPECT_FALSE(seam.kept());
  run(seam.keep({display, "ipad", 2420, 1668, 2}));
  EXPECT_FALSE(keeper.inUse);
  EXPECT_TRUE(concrete->isIdle);
  const control::KeptDisplay* kept = seam.kept();
  ASSERT_TRUE(kept);
  // This compares wrapper pointers. A fresh wrapper would report the same displayID but fail here.
  EXPECT_EQ(kept->display, display);
  EXPECT_EQ(kept->deviceID, "ipad");
  EXPECT_EQ(kept->pixelWidth, 2420);
  EXPECT_EQ(kept->pixelHeight, 1668);
  EXPECT_EQ(kept->scale, 2);

  // From here on the pointer in kept is no longer valid, because takeKept() clears the view it
  // points into.
  auto taken = seam.takeKept();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->display, display);
  EXPECT_FALSE(seam.kept());
  EXPECT_FALSE(keeper.kept);
  EXPECT_FALSE(seam.takeKept());
  display->setIsIdle(false);
  EXPECT_FALSE(concrete->isIdle);

  // The taken display's expiry no longer runs.
  main_.advance(seconds(DisplayKeeper::keepSeconds + 1));
  // The clock now stands one second past the keeping time. Running the queue gives a timer that is
  // due its chance, so the check below does not pass merely because the timer was still waiting.
  main_.runUntilIdle();
  EXPECT_FALSE(concrete->isRemoved);

  // Without a display of this subsystem nothing is kept.
  run(seam.keep({nullptr, "phone", 1, 1, 1}));
  EXPECT_FALSE(seam.kept());
}

}  // namespace
}  // namespace tarnwick
