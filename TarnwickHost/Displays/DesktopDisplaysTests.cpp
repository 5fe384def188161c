// The displays and the keeper as host control sees them: answers from the
// display system, the settings and the power source, and one identity per
// display across the keeper's records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Base/ManualQueue.h"
#include "Platform/Desktop/Fake/RecordingPowerManagement.h"
#include "Platform/Display/Fake/FakeDisplaySystem.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Displays/DesktopDisplays.h"
#include "TarnwickHost/Displays/DisplayKeeper.h"
#include "TarnwickHost/Displays/MainDisplay.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

namespace tarnwick {
namespace {

class DesktopDisplaysTest : public ::testing::Test {
 protected:
  static constexpr DisplayID builtin = 1;
  static constexpr DisplayID external = 2;

  void SetUp() override {
    displays_.add({.id = builtin, .isBuiltin = true, .bounds = {0, 0, 1920, 1080}});
    displays_.add({.id = external, .bounds = {1920, 0, 2560, 1440}});
  }

  // A display whose helper is played by the test: it never answers and
  // ends, taking its display along, when its input is closed.
  std::shared_ptr<VirtualDisplay> makeDisplay() {
    output_ = displays_.createVirtualDisplay({.name = "Test", .vendorID = virtualDisplayVendor});
    output_->apply({.hiDPI = true, .width = 1210, .height = 834, .refreshRate = 60});
    int commands[2], replies[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands), 0);
    EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    commandEnd_.reset(commands[1]);
    replyEnd_.reset(replies[1]);
    auto input = std::make_shared<HelperInput>(UniqueFd(commands[0]));
    auto reader = std::make_shared<HelperReplies>(UniqueFd(replies[0]));
    reader->start();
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
    return std::make_shared<VirtualDisplay>(services_, output_->displayID(), 60, std::move(helper));
  }

  void run(asio::awaitable<void> task) {
    auto handle = spawn(main_, std::move(task));
    main_.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    handle.result();
  }

  ManualQueue main_{"TarnwickHost.main"};
  FakeDisplaySystem displays_{main_.manualClock()};
  MemorySettingsStore settings_;
  DisplayServices services_{displays_, main_, settings_, [](std::string_view) {}, {}};
  RecordingPowerManagement power_;
  std::unique_ptr<VirtualDisplayOutput> output_;
  UniqueFd commandEnd_, replyEnd_;
  bool running_ = true;
};

TEST_F(DesktopDisplaysTest, DisplaysAnswerFromTheDisplaySystemTheSettingsAndThePowerSource) {
  DesktopDisplays desktop(services_, power_);
  control::Displays& view = desktop;
  EXPECT_FALSE(view.lidIsClosed());  // unreadable
  power_.lid = true;
  EXPECT_TRUE(view.lidIsClosed());

  EXPECT_EQ(view.onlineDisplays(), (std::vector<std::uint32_t>{builtin, external}));
  EXPECT_FALSE(view.savedMainDisplay());
  setSavedMainDisplay(settings_, external);
  EXPECT_EQ(view.savedMainDisplay(), external);

  EXPECT_TRUE(view.makeMain(external));
  EXPECT_EQ(displays_.mainDisplay(), external);
  EXPECT_EQ(view.displaySummary(), VirtualDisplay::displaySummary(displays_));
}

TEST_F(DesktopDisplaysTest, AKeptDisplayComesBackAsTheSameDisplayAndLeavesTheKeeperWhenTaken) {
  DisplayKeeper keeper(services_, power_);
  control::DisplayKeeping& view = keeper;
  const auto concrete = makeDisplay();
  const std::shared_ptr<control::SessionDisplay> display = concrete;
  EXPECT_EQ(display->id(), concrete->displayID);

  view.use({display, "ipad", 2420, 1668, 2});
  ASSERT_TRUE(keeper.inUse);
  EXPECT_EQ(keeper.inUse->display, concrete);

  EXPECT_FALSE(view.heldDisplay());
  run(view.keep(control::KeptDisplay{display, "ipad", 2420, 1668, 2}));
  EXPECT_FALSE(keeper.inUse);
  EXPECT_TRUE(concrete->isIdle);
  const std::optional<control::KeptDisplay> kept = view.heldDisplay();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->display, display);
  EXPECT_EQ(kept->deviceID, "ipad");
  EXPECT_EQ(kept->pixelWidth, 2420);
  EXPECT_EQ(kept->pixelHeight, 1668);
  EXPECT_EQ(kept->scale, 2);

  auto taken = view.takeHeldDisplay();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->display, display);
  EXPECT_FALSE(view.heldDisplay());
  EXPECT_FALSE(keeper.kept);
  EXPECT_FALSE(view.takeHeldDisplay());
  display->setIsIdle(false);
  EXPECT_FALSE(concrete->isIdle);

  // The taken display's expiry no longer runs.
  main_.advance(seconds(DisplayKeeper::keepSeconds + 1));
  main_.runUntilIdle();
  EXPECT_FALSE(concrete->isRemoved);

  // Without a display of this subsystem nothing is kept.
  run(view.keep(control::KeptDisplay{nullptr, "phone", 1, 1, 1}));
  EXPECT_FALSE(view.heldDisplay());
}

}  // namespace
}  // namespace tarnwick
