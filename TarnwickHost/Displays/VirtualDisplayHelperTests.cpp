// The helper's own logic: its geometry argument, the command reader and the
// displays it makes, against the in-memory display system.
#include <gtest/gtest.h>

#include "Platform/Display/Fake/FakeDisplaySystem.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

namespace tarnwick {
namespace {

using VirtualDisplayHelper::Mode;

// The table fixes how loosely a spec is read. Parts of the size that are no integer drop out, so
// 1920xabcx1080 still gives 1920x1080, while 1920x1080x720 leaves three numbers and is refused.
// Scales 3 and 0 become 2, and a missing or unreadable rate becomes 60. Negative numbers pass
// here; makeDisplay raises them to its minimum.
TEST(VirtualDisplayHelper, ParsesTheGeometryArgument) {
  const struct {
    const char* spec;
    std::optional<Mode> mode;
  } cases[] = {
      {"2420x1668@2@60", Mode{2420, 1668, 2, 60}},
      {"2420x1668", Mode{2420, 1668, 2, 60}},
      {"2420x1668@1", Mode{2420, 1668, 1, 60}},
      {"2420x1668@3@120", Mode{2420, 1668, 2, 120}},
      {"2420x1668@0@120", Mode{2420, 1668, 2, 120}},
      {"2420x1668@@120", Mode{2420, 1668, 2, 60}},  // the empty piece is dropped: 120 is the scale
      {"2420x1668@1@abc", Mode{2420, 1668, 1, 60}},
      {"2420x1668@1@120@7", Mode{2420, 1668, 1, 120}},
      {"1920xabcx1080@1@60", Mode{1920, 1080, 1, 60}},
      {"+1920x-1080@1@-5", Mode{1920, -1080, 1, -5}},
      {"1920x1080x720@1@60", std::nullopt},
      {"1920@1@60", std::nullopt},
      {"", std::nullopt},
      {"@@", std::nullopt},
      {"99999999999999999999x10", std::nullopt},
      {"++5x5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VirtualDisplayHelper::parseMode(c.spec), c.mode) << c.spec;
}

// The minimum counts in points, so the least pixel size grows with the scale: 100x100 becomes
// 640x400 at 1x but 1280x800 at 2x.
TEST(VirtualDisplayHelper, MakesAMarkedDisplayOfAtLeast640By400Points) {
  FakeDisplaySystem displays;
  const struct {
    Mode mode;
    std::int64_t pixelWidth, pixelHeight;
  } cases[] = {
      {{2420, 1668, 2, 60}, 2420, 1668}, {{2420, 1668, 1, 120}, 2420, 1668}, {{100, 100, 1, 60}, 640, 400},
      {{100, 100, 2, 60}, 1280, 800},    {{-5, 0, 2, 60}, 1280, 800},
  };
  // Each pass destroys its display at the end of the loop body; the check for an empty online list
  // further down relies on that.
  for (const auto& c : cases) {
    auto display = VirtualDisplayHelper::makeDisplay(displays, c.mode, "Test");
    ASSERT_TRUE(display);
    const auto state = displays.state(display->displayID());
    EXPECT_EQ(state->vendor, virtualDisplayVendor);
    EXPECT_EQ(state->mode->pixelWidth, c.pixelWidth) << c.mode.pixelWidth;
    EXPECT_EQ(state->mode->pixelHeight, c.pixelHeight) << c.mode.pixelHeight;
    EXPECT_EQ(state->mode->refreshRate, double(c.mode.refreshRate));
  }
  displays.refuseSettings(true);
  EXPECT_FALSE(VirtualDisplayHelper::makeDisplay(displays, Mode{1920, 1080, 1, 60}, "Test"));
  EXPECT_TRUE(displays.onlineDisplays().empty());  // the refused display is gone again
  // With settings allowed again, the failure below can only come from creating the display.
  displays.refuseSettings(false);
  displays.failVirtualDisplays(true);
  EXPECT_FALSE(VirtualDisplayHelper::makeDisplay(displays, Mode{1920, 1080, 1, 60}, "Test"));
}

// Commands keeps a reference to *display_, so commands_ is declared after it and destroyed before
// it.
class HelperCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = VirtualDisplayHelper::makeDisplay(displays_, Mode{1920, 1080, 1, 60}, "Test");
    commands_ = std::make_unique<VirtualDisplayHelper::Commands>(
        *display_, [this](std::string_view answer) { answers_ += answer; });
  }
  // Asks the display system, not the command reader, so a test sees whether a mode took effect
  // whatever was answered.
  std::int64_t width() { return displays_.mode(display_->displayID())->pixelWidth; }

  FakeDisplaySystem displays_;
  std::unique_ptr<VirtualDisplayOutput> display_;
  std::unique_ptr<VirtualDisplayHelper::Commands> commands_;
  std::string answers_;
};

// Three lines bring one answer: 1280x720x5 doesn't parse and "hello" is no command, and both are
// passed over in silence. A mode that parses but is refused does get "failed", and the old size
// stays.
TEST_F(HelperCommandsTest, ModeLinesAreAnsweredInOrderAndBadSpecsGetNoAnswer) {
  commands_->handle("mode 1280x720@1@60\nmode 1280x720x5@1@60\nhello\n");
  EXPECT_EQ(answers_, "ok\n");
  EXPECT_EQ(width(), 1280);
  displays_.refuseSettings(true);
  commands_->handle("mode 2420x1668@2@120\n");
  EXPECT_EQ(answers_, "ok\nfailed\n");
  EXPECT_EQ(width(), 1280);
}

TEST_F(HelperCommandsTest, ALineRunsOnlyOnceItsLineFeedArrives) {
  commands_->handle("mode 1280x7");
  EXPECT_EQ(answers_, "");
  commands_->handle("20@1@60\nmode 800x600@1@60");
  EXPECT_EQ(answers_, "ok\n");
  EXPECT_EQ(width(), 1280);
  EXPECT_EQ(commands_->takeLinger(), std::nullopt);  // the unterminated line is dropped
  // Had the 800x600 line survived takeLinger, this line feed would complete it and add a second
  // "ok".
  commands_->handle("\n");
  EXPECT_EQ(answers_, "ok\n");
}

// The number must fill the rest of the line: a trailing carriage return spoils it, and an invalid
// line leaves an earlier value standing. Negative values come back as given.
TEST_F(HelperCommandsTest, TheLastValidLingerLineCountsAndIsTakenOnce) {
  const struct {
    const char* input;
    std::optional<std::int64_t> linger;
  } cases[] = {
      {"linger 60\n", 60},           {"linger 60\nlinger 5\n", 5},
      {"linger 60\nlinger x\n", 60}, {"linger 60\r\n", std::nullopt},
      {"linger \n", std::nullopt},   {"linger\n", std::nullopt},
      {"linger -3\n", -3},           {" linger 60\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // One reader serves all the cases, so the second takeLinger also shows that no value leaks
    // into the next case.
    commands_->handle(c.input);
    EXPECT_EQ(commands_->takeLinger(), c.linger) << c.input;
    EXPECT_EQ(commands_->takeLinger(), std::nullopt);
  }
  EXPECT_EQ(answers_, "");
}

// In the expected pairs 0 means "mirrors nothing". The last pair turns virtual display 9 itself
// into a mirror of display 1, in the same transaction that releases 1 and 2.
TEST(VirtualDisplayHelper, UndoingMirroringLetsEveryMirrorGo) {
  FakeDisplaySystem displays;
  displays.add({.id = 1, .isBuiltin = true, .mirrors = 9, .bounds = {0, 0, 1920, 1080}});
  displays.add({.id = 2, .mirrors = 9, .bounds = {0, 0, 1920, 1080}});
  displays.add({.id = 3, .bounds = {-1920, 0, 1920, 1080}});
  displays.add({.id = 9, .vendor = virtualDisplayVendor, .bounds = {0, 0, 1920, 1080}});
  VirtualDisplayHelper::unmirrorBeforeExit(displays, 9);
  ASSERT_EQ(displays.transactions().size(), 1u);
  const auto t = displays.transactions()[0];
  EXPECT_EQ(t.mirrors, (std::vector<std::pair<DisplayID, DisplayID>>{{1, 0}, {2, 0}, {9, 1}}));
  EXPECT_EQ(displays.mirrorsDisplay(1), 0u);

  VirtualDisplayHelper::unmirrorBeforeExit(displays, 3);  // nothing mirrors 3
  EXPECT_EQ(displays.beginCount(), 1);
}

TEST(VirtualDisplayHelper, TakeOverSocketLivesInAPrivateFolder) {
  const auto folder = privateHelperFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(helperSocketPath(4321), *folder / "vdh-4321.sock");
  EXPECT_EQ(std::filesystem::status(*folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const auto socket = VirtualDisplayHelper::listeningSocket(helperSocketPath(4321));
  EXPECT_TRUE(socket);
  // Closing a Unix socket leaves its file behind, so the test deletes it.
  std::filesystem::remove(helperSocketPath(4321));
  // A name of 120 characters can't fit the 108 bytes Linux has for a socket path.
  EXPECT_FALSE(VirtualDisplayHelper::listeningSocket(*folder / std::string(120, 'x')));
}

}  // namespace
}  // namespace tarnwick
