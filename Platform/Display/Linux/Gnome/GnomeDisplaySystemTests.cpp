// The GNOME display system against a private headless mutter: virtual
// displays made as screen casts, their place, mirroring and removal.

#include <gtest/gtest.h>

#include "Base/Testing/CapturingLogSink.h"
#include "Platform/Display/Linux/Gnome/GnomeDisplaySystem.h"
#include "tests/Support/PrivateMutter.h"

namespace tarnwick {
namespace {

using testing::PrivateMutter;

class GnomeDisplaySystemTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(state->vendor, 0u);
  EXPECT_EQ(state->bounds, (DisplayRect{0, 0, 1920, 1080}));
  ASSERT_TRUE(state->mode);
  EXPECT_EQ(state->mode->pixelWidth, 1920);
  EXPECT_EQ(displays_.state(12345), std::nullopt);
}

TEST_F(GnomeDisplaySystemTest, AVirtualDisplayHasTheRequestedSizeBesideTheMainOneUntilItGoes) {
  const DisplayID main = displays_.mainDisplay();
  auto display = displays_.createVirtualDisplay(descriptor(2420, 1668));
  ASSERT_TRUE(display) << ::testing::PrintToString(log_.messages());
  const DisplayID id = display->displayID();
  ASSERT_NE(id, 0u);
  EXPECT_NE(id, main);
  VirtualDisplaySettings settings;
  settings.width = 2420;
  settings.height = 1668;
  settings.refreshRate = 60;
  EXPECT_TRUE(display->apply(settings));
  EXPECT_EQ(display->displayID(), id);
  const auto state = displays_.state(id);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->isActive);
  EXPECT_EQ(state->vendor, virtualDisplayVendor);
  EXPECT_EQ(state->bounds, (DisplayRect{1920, 0, 2420, 1668}));
  ASSERT_TRUE(state->mode);
  EXPECT_EQ(state->mode->pixelWidth, 2420);
  EXPECT_EQ(state->mode->pixelHeight, 1668);
  EXPECT_EQ(displays_.mainDisplay(), main);

  display.reset();
  EXPECT_TRUE(testing::waitUntil([&] { return !displays_.state(id); }, std::chrono::seconds(5)));
  EXPECT_EQ(displays_.onlineDisplays().size(), 1u);
}

TEST_F(GnomeDisplaySystemTest, ANewModeResizesTheSameDisplay) {
  auto display = displays_.createVirtualDisplay(descriptor(1280, 720));
  ASSERT_TRUE(display);
  VirtualDisplaySettings settings;
  settings.width = 512;
  settings.height = 384;
  settings.hiDPI = true;
  settings.refreshRate = 120;
  const DisplayID id = display->displayID();
  EXPECT_TRUE(display->apply(settings)) << ::testing::PrintToString(log_.messages());
  EXPECT_EQ(display->displayID(), id);
  const auto mode = displays_.mode(id);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->pixelWidth, 1024);
  EXPECT_EQ(mode->pixelHeight, 768);
  // mutter 43 runs every screen-cast monitor at 60 Hz, and the log says so.
  EXPECT_NEAR(mode->refreshRate, 60, 0.5);
  EXPECT_EQ(log_.messages().back(),
            "mutter runs virtual display " + std::to_string(id) + " at 60.000000 Hz instead of 120.000000 Hz");
  EXPECT_EQ(displays_.onlineDisplays().size(), 2u);
}

TEST_F(GnomeDisplaySystemTest, MirroringSharesTheMainDisplaysLogicalMonitorAndEnds) {
  const DisplayID main = displays_.mainDisplay();
  auto display = displays_.createVirtualDisplay(descriptor(1920, 1080));
  ASSERT_TRUE(display);
  const DisplayID id = display->displayID();

  auto mirror = displays_.beginConfiguration();
  ASSERT_TRUE(mirror);
  mirror->configureMirror(id, main);
  ASSERT_EQ(mirror->complete(), 0) << ::testing::PrintToString(log_.messages());
  EXPECT_EQ(displays_.mirrorsDisplay(id), main);
  EXPECT_EQ(displays_.mirrorsDisplay(main), 0u);
  EXPECT_EQ(displays_.mainDisplay(), main);
  EXPECT_EQ(displays_.bounds(id), (DisplayRect{0, 0, 1920, 1080}));

  auto end = displays_.beginConfiguration();
  ASSERT_TRUE(end);
  end->configureMirror(id, 0);
  ASSERT_EQ(end->complete(), 0) << ::testing::PrintToString(log_.messages());
  EXPECT_EQ(displays_.mirrorsDisplay(id), 0u);
  EXPECT_EQ(displays_.bounds(id), (DisplayRect{1920, 0, 1920, 1080}));
  EXPECT_EQ(displays_.mainDisplay(), main);
}

TEST_F(GnomeDisplaySystemTest, MutterRefusesToMirrorADisplayOfAnotherSize) {
  const DisplayID main = displays_.mainDisplay();
  auto display = displays_.createVirtualDisplay(descriptor(2420, 1668));
  ASSERT_TRUE(display);
  auto mirror = displays_.beginConfiguration();
  ASSERT_TRUE(mirror);
  mirror->configureMirror(display->displayID(), main);
  EXPECT_EQ(mirror->complete(), GnomeDisplaySystem::configurationRefused);
  EXPECT_EQ(displays_.mirrorsDisplay(display->displayID()), 0u);
  EXPECT_EQ(displays_.bounds(display->displayID()), (DisplayRect{1920, 0, 2420, 1668}));
  EXPECT_NE(log_.messages().back().find("mutter refused the display arrangement: "), std::string::npos);
}

TEST_F(GnomeDisplaySystemTest, OriginsMoveDisplaysAndTheOneAtTheOriginBecomesMain) {
  const DisplayID main = displays_.mainDisplay();
  auto display = displays_.createVirtualDisplay(descriptor(1280, 720));
  ASSERT_TRUE(display);
  const DisplayID id = display->displayID();

  auto left = displays_.beginConfiguration();
  ASSERT_TRUE(left);
  left->configureOrigin(id, -1280, 0);
  ASSERT_EQ(left->complete(), 0) << ::testing::PrintToString(log_.messages());
  EXPECT_EQ(displays_.bounds(id), (DisplayRect{-1280, 0, 1280, 720}));
  EXPECT_EQ(displays_.bounds(main), (DisplayRect{0, 0, 1920, 1080}));
  EXPECT_EQ(displays_.mainDisplay(), main);

  auto swap = displays_.beginConfiguration();
  ASSERT_TRUE(swap);
  swap->configureOrigin(id, 0, 0);
  swap->configureOrigin(main, 1280, 0);
  ASSERT_EQ(swap->complete(), 0) << ::testing::PrintToString(log_.messages());
  EXPECT_EQ(displays_.mainDisplay(), id);
  EXPECT_EQ(displays_.bounds(main), (DisplayRect{1280, 0, 1920, 1080}));
}

}  // namespace
}  // namespace tarnwick
