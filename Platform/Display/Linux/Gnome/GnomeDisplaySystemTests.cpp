// The GNOME display system against a private headless mutter: virtual
// displays made as screen casts, their place, mirroring and removal.

#include <gtest/gtest.h>

#include "Base/Testing/CapturingLogSink.h"
#include "Platform/Display/Linux/Gnome/GnomeDisplaySystem.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateMutter.h"

namespace tarnwick {
namespace {

using testing::PrivateMutter;

// The tests share one mutter but have their own GnomeDisplaySystem, and with it their own bus
// connection and empty table of capture mirrors. Virtual displays are locals of the tests, so they
// are released before displays_ and log_.
class GnomeDisplaySystemTest : public ::testing::Test {
 protected:
  // Started once for the suite. Its single 1920 × 1080 monitor is the main display the expected
  // positions are measured from.
  static void SetUpTestSuite() { mutter_ = new PrivateMutter(1920, 1080); }
  static void TearDownTestSuite() {
    delete mutter_;
    mutter_ = nullptr;
  }

  VirtualDisplayDescriptor descriptor(std::uint32_t width, std::uint32_t height) {
    VirtualDisplayDescriptor d;
    d.name = "Test Display";
    d.maxPixelsWide = width;
    d.maxPixelsHigh = height;
    d.vendorID = virtualDisplayVendor;
    return d;
  }

  static PrivateMutter* mutter_;
  // Declared before displays_, which keeps a reference to it and must be destroyed first.
  CapturingLogSink log_;
  GnomeDisplaySystem displays_{log_};
};

PrivateMutter* GnomeDisplaySystemTest::mutter_ = nullptr;

TEST_F(GnomeDisplaySystemTest, TheHeadlessMonitorIsTheMainDisplay) {
  const auto online = displays_.onlineDisplays();
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(displays_.mainDisplay(), online[0]);
  const auto state = displays_.state(online[0]);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->isActive);
  // The headless monitor is no screen cast, so it does not carry the virtual display vendor.
  EXPECT_EQ(state->vendor, 0u);
  EXPECT_EQ(state->bounds, (DisplayRect{0, 0, 1920, 1080}));
  ASSERT_TRUE(state->mode);
  EXPECT_EQ(state->mode->pixelWidth, 1920);
  // An id that matches no connector gives no state, not an empty one.
  EXPECT_EQ(displays_.state(12345), std::nullopt);
}

TEST_F(GnomeDisplaySystemTest, AVirtualDisplayHasTheRequestedSizeBesideTheMainOneUntilItGoes) {
  const DisplayID main = displays_.mainDisplay();
  auto display = displays_.createVirtualDisplay(descriptor(2420, 1668));
  ASSERT_TRUE(display) << ::testing::PrintToString(log_.messages());
  const DisplayID id = display->displayID();
  // 0 stands for no display in mainDisplay and in mirrors, so it cannot be a usable id.
  ASSERT_NE(id, 0u);
  EXPECT_NE(id, main);
  VirtualDisplaySettings settings;
  settings.width = 2420;
  settings.height = 1668;
  settings.refreshRate = 60;
  // Applying the size the display was made with must succeed and keep its monitor, and so its id.
  EXPECT_TRUE(display->apply(settings));
  EXPECT_EQ(display->displayID(), id);
  const auto state = displays_.state(id);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->isActive);
  EXPECT_EQ(state->vendor, virtualDisplayVendor);
  // The new monitor stands at the right edge of the main one, so x is 1920.
  EXPECT_EQ(state->bounds, (DisplayRect{1920, 0, 2420, 1668}));
  ASSERT_TRUE(state->mode);
  EXPECT_EQ(state->mode->pixelWidth, 2420);
  EXPECT_EQ(state->mode->pixelHeight, 1668);
  EXPECT_EQ(displays_.mainDisplay(), main);

  display.reset();
  // The monitor goes some time after the connection closes, so the test waits. Each state() call
  // polls the bus and picks up the change.
  EXPECT_TRUE(testing::waitUntil([&] { return !displays_.state(id); }, std::chrono::seconds(5)));
  EXPECT_EQ(displays_.onlineDisplays().size(), 1u);
}

TEST_F(GnomeDisplaySystemTest, ANewModeResizesTheSameDisplay) {
  auto display = displays_.createVirtualDisplay(descriptor(1280, 720));
  ASSERT_TRUE(display);
  VirtualDisplaySettings settings;
  settings.width = 512;
  settings.height = 384;
  // hiDPI doubles the size in pixels: 512 × 384 becomes 1024 × 768, unlike the 1280 × 720 the
  // display was made with.
  settings.hiDPI = true;
  settings.refreshRate = 120;
  const DisplayID id = display->displayID();
  EXPECT_TRUE(display->apply(settings)) << ::testing::PrintToString(log_.messages());
  // The id is a hash of the connector, so an equal id shows that the monitor was resized, not
  // replaced.
  EXPECT_EQ(display->displayID(), id);
  const auto mode = displays_.mode(id);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->pixelWidth, 1024);
  EXPECT_EQ(mode->pixelHeight, 768);
  // mutter 43 runs every screen-cast monitor at 60 Hz, and the log says so.
  EXPECT_NEAR(mode->refreshRate, 60, 0.5);
  // The last message, so nothing else may be logged after the rate is found to differ.
  EXPECT_EQ(log_.messages().back(),
            "mutter runs virtual display " + std::to_string(id) + " at 60.000000 Hz instead of 120.000000 Hz");
  // The headless monitor and this one: the old size left no second monitor behind.
  EXPECT_EQ(displays_.onlineDisplays().size(), 2u);
}

// The main display mirrors the virtual display, asked either way round, as
// the host asks it (the built-in display shows the virtual display's
// picture) or the other way: of the same size both share one logical
// monitor; of another size the virtual display keeps its place in mutter's
// layout and reports the main display's area, its picture fitted in.
TEST_F(GnomeDisplaySystemTest, MirroringTheMainDisplayCoversItsPlaceAndEndsWhereTheDisplayStood) {
  // `mirrored` is the area the virtual display reports while mirroring; `sharesLogicalMonitor`
  // tells mutter's own mirroring from capture and picks the expectations below.
  struct Case {
    std::uint32_t width, height;
    bool virtualAsksFirst;
    DisplayRect mirrored;
    bool sharesLogicalMonitor;
  };
  // The bars are scaled along with the picture. For 2420 × 1668, 154 rows times 1080 / 1360 is
  // about 122 above, and 1668 times the same is about 1325. For 1280 × 1024 the picture is 1280 ×
  // 720 with bars of 152 rows; times 1.5 that gives 228 and a height of 1536.
  const Case cases[] = {
      {1920, 1080, false, {0, 0, 1920, 1080}, true},
      {1920, 1080, true, {0, 0, 1920, 1080}, true},
      // 2420 × 1668 fits 1920 × 1080 at 2420 × 1360, 154 rows of black above and below.
      {2420, 1668, false, {0, -122, 1920, 1325}, false},
      {2420, 1668, true, {0, -122, 1920, 1325}, false},
      // A wider device: black at the sides; a smaller one: scaled down.
      {2560, 1080, false, {-320, 0, 2560, 1080}, false},
      {1280, 1024, false, {0, -228, 1920, 1536}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << (c.virtualAsksFirst ? " virtual first" : ""));
    const DisplayID main = displays_.mainDisplay();
    auto display = displays_.createVirtualDisplay(descriptor(c.width, c.height));
    ASSERT_TRUE(display);
    const DisplayID id = display->displayID();
    // Where the display stands beside the main one, expected before the mirror and again after it.
    const DisplayRect extended{1920, 0, c.width, c.height};
    ASSERT_EQ(displays_.bounds(id), extended);

    auto mirror = displays_.beginConfiguration();
    ASSERT_TRUE(mirror);
    // Both directions must end in the same state: complete looks at which of the two is the screen
    // cast, not at which one asked.
    if (c.virtualAsksFirst) {
      mirror->configureMirror(id, main);
    } else {
      mirror->configureMirror(main, id);
    }
    ASSERT_EQ(mirror->complete(), 0) << ::testing::PrintToString(log_.messages());
    // The main display reports the mirror, even when the virtual display asked to show it.
    EXPECT_EQ(displays_.mirrorsDisplay(main), id);
    EXPECT_EQ(displays_.mirrorsDisplay(id), 0u);
    EXPECT_EQ(displays_.mainDisplay(), main);
    // The main display must not move or change size, whichever way it is mirrored.
    EXPECT_EQ(displays_.bounds(main), (DisplayRect{0, 0, 1920, 1080}));
    EXPECT_EQ(displays_.bounds(id), c.mirrored);
    // The part with a picture, when the bars lie around it: the main display's area.
    EXPECT_EQ(displays_.state(id)->shownRootBounds,
              c.sharesLogicalMonitor ? std::nullopt : std::optional(displays_.state(main)->rootBounds));
    EXPECT_TRUE(displays_.isActive(id));
    ASSERT_TRUE(displays_.mode(id));
    EXPECT_EQ(displays_.mode(id)->pixelWidth, c.width);
    // Another process sees mutter's own mirroring only, and a virtual
    // display mirrored by capture where it stood.
    GnomeDisplaySystem elsewhere(log_);
    // It was given no shared table, so it starts with an empty one and can report just what
    // mutter's layout says.
    EXPECT_EQ(elsewhere.mirrorsDisplay(main), c.sharesLogicalMonitor ? id : 0u);
    EXPECT_EQ(elsewhere.bounds(id), c.sharesLogicalMonitor ? c.mirrored : extended);
    if (!c.sharesLogicalMonitor) {
      EXPECT_EQ(log_.messages().back(), "mutter mirrors only monitors of one size: virtual display " +
                                            std::to_string(id) + " shows display " + std::to_string(main) +
                                            " scaled to its size and stays beside it in mutter's layout");
    }

    // Asked again, nothing changes.
    auto again = displays_.beginConfiguration();
    // Asks from the main display's side even where the virtual one asked first; it is the same
    // pair, so the layout and the capture table stay as they are.
    again->configureMirror(main, id);
    EXPECT_EQ(again->complete(), 0);
    EXPECT_EQ(displays_.mirrorsDisplay(main), id);

    auto end = displays_.beginConfiguration();
    ASSERT_TRUE(end);
    // Ended from the side that asked, so the cases cover both ways complete ends a pair: from our
    // monitor and from the other one.
    end->configureMirror(c.virtualAsksFirst ? id : main, 0);
    ASSERT_EQ(end->complete(), 0) << ::testing::PrintToString(log_.messages());
    EXPECT_EQ(displays_.mirrorsDisplay(main), 0u);
    EXPECT_EQ(displays_.mirrorsDisplay(id), 0u);
    // The two kinds come back differently: a shared monitor is placed anew at the right edge,
    // which is 1920 here, while a captured one had not left its place.
    EXPECT_EQ(displays_.bounds(id), extended);
    EXPECT_EQ(displays_.mainDisplay(), main);
    EXPECT_EQ(display->displayID(), id);
    display.reset();
    // The next case expects its display at x 1920, so this one must be gone from the layout first.
    EXPECT_TRUE(testing::waitUntil([&] { return !displays_.state(id); }, std::chrono::seconds(5)));
  }
}

TEST_F(GnomeDisplaySystemTest, AMirroredDisplayGoesBackToWhereItStood) {
  const DisplayID main = displays_.mainDisplay();
  auto display = displays_.createVirtualDisplay(descriptor(2420, 1668));
  ASSERT_TRUE(display);
  const DisplayID id = display->displayID();
  auto left = displays_.beginConfiguration();
  // Away from the right edge, where a monitor leaving a shared logical monitor would be put, so a
  // display placed anew would be noticed. mutter's layout then has the display at (0, 200) and the
  // main one at (2420, 0).
  left->configureOrigin(id, -2420, 200);
  ASSERT_EQ(left->complete(), 0);
  auto mirror = displays_.beginConfiguration();
  mirror->configureMirror(main, id);
  ASSERT_EQ(mirror->complete(), 0);
  // A separate object without the capture table sees the place in mutter's layout, which the
  // mirror must leave alone.
  EXPECT_EQ(GnomeDisplaySystem(log_).bounds(id), (DisplayRect{-2420, 200, 2420, 1668}));
  EXPECT_EQ(displays_.bounds(main), (DisplayRect{0, 0, 1920, 1080}));
  auto end = displays_.beginConfiguration();
  end->configureMirror(main, 0);
  ASSERT_EQ(end->complete(), 0);
  // This holds because the sizes differ and the mirror goes by capture; a display of the main
  // one's size would come back at the right edge.
  EXPECT_EQ(displays_.bounds(id), (DisplayRect{-2420, 200, 2420, 1668}));
  EXPECT_EQ(displays_.mainDisplay(), main);
}

TEST_F(GnomeDisplaySystemTest, AMirrorEndsWithItsVirtualDisplay) {
  const DisplayID main = displays_.mainDisplay();
  // A size other than the main display's, so the mirror is an entry in the capture table and not
  // part of mutter's layout.
  auto display = displays_.createVirtualDisplay(descriptor(2420, 1668));
  ASSERT_TRUE(display);
  const DisplayID id = display->displayID();
  auto mirror = displays_.beginConfiguration();
  mirror->configureMirror(main, id);
  ASSERT_EQ(mirror->complete(), 0);
  ASSERT_EQ(displays_.mirrorsDisplay(main), id);
  display.reset();
  EXPECT_TRUE(testing::waitUntil([&] { return !displays_.state(id); }, std::chrono::seconds(5)));
  // No configuration ended the mirror: readState dropped the pair when its virtual monitor was no
  // longer listed.
  EXPECT_EQ(displays_.mirrorsDisplay(main), 0u);
}

TEST_F(GnomeDisplaySystemTest, OriginsMoveDisplaysAndTheOneAtTheOriginBecomesMain) {
  const DisplayID main = displays_.mainDisplay();
  auto display = displays_.createVirtualDisplay(descriptor(1280, 720));
  ASSERT_TRUE(display);
  const DisplayID id = display->displayID();

  auto left = displays_.beginConfiguration();
  ASSERT_TRUE(left);
  // A negative origin is shifted before it reaches mutter: the display goes to 0 and the main one
  // to 1280 in the layout, while bounds still give -1280 and 0.
  left->configureOrigin(id, -1280, 0);
  ASSERT_EQ(left->complete(), 0) << ::testing::PrintToString(log_.messages());
  EXPECT_EQ(displays_.bounds(id), (DisplayRect{-1280, 0, 1280, 720}));
  EXPECT_EQ(displays_.bounds(main), (DisplayRect{0, 0, 1920, 1080}));
  EXPECT_EQ(displays_.mainDisplay(), main);

  auto swap = displays_.beginConfiguration();
  ASSERT_TRUE(swap);
  // Both origins count from where the main display stood when the transaction began, 1280 in the
  // layout, so they become 1280 and 2560 and the order of the calls does not matter. The virtual
  // display takes the old main place and becomes primary.
  swap->configureOrigin(id, 0, 0);
  swap->configureOrigin(main, 1280, 0);
  ASSERT_EQ(swap->complete(), 0) << ::testing::PrintToString(log_.messages());
  EXPECT_EQ(displays_.mainDisplay(), id);
  EXPECT_EQ(displays_.bounds(main), (DisplayRect{1280, 0, 1920, 1080}));
}

// The state is kept between reads; an arrangement made over another
// connection (another process) is seen by mutter's signal, well before the
// kept state's age would have it read again.
TEST_F(GnomeDisplaySystemTest, AnArrangementMadeElsewhereIsSeenAtOnce) {
  auto display = displays_.createVirtualDisplay(descriptor(1280, 720));
  ASSERT_TRUE(display);
  const DisplayID id = display->displayID();
  // This read fills the kept state, which the change made elsewhere then has to replace.
  ASSERT_TRUE(displays_.bounds(id));
  const DisplayRect before = *displays_.bounds(id);

  CapturingLogSink otherLog;
  // A second object with its own connection stands in for another process.
  GnomeDisplaySystem elsewhere{otherLog};
  auto move = elsewhere.beginConfiguration();
  ASSERT_TRUE(move);
  move->configureOrigin(id, -1280, 0);
  ASSERT_EQ(move->complete(), 0) << ::testing::PrintToString(otherLog.messages());
  // The display must really have been somewhere else, or the wait below would succeed without any
  // change.
  EXPECT_NE(before, (DisplayRect{-1280, 0, 1280, 720}));
  // The limit of 400 ms is below the kept state's age of one second, so the signal and not the age
  // has to bring the new place.
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        return displays_.bounds(id) == DisplayRect{-1280, 0, 1280, 720};
      },
      std::chrono::milliseconds(400)));
}

}  // namespace
}  // namespace tarnwick
