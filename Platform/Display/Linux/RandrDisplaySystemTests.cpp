// The RandR display system against a private Xorg with the dummy driver:
// virtual displays on spare outputs, mirroring, origins and the main display,
// and outputs left behind by a process that died.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

// Runs the RandR display system against one X server shared by the whole suite, with a fresh
// connection for each test. A test makes virtual displays, changes the arrangement through a
// begin, configure, complete sequence, and reads the result back through the connection. Displays
// live as long as their output objects, so leaving a scope or calling reset is how a test removes
// one. Because the server outlives the tests, each has to leave the built-in display as the main
// one for the next.
class RandrDisplaySystemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::PrivateXServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    displays_ = RandrDisplaySystem::connect(server_->display());
    ASSERT_TRUE(displays_);
    // Holds as long as the earlier tests gave the main role back, since this takes whichever
    // display is main now.
    builtin_ = displays_->mainDisplay();
  }
  // Gives null both when no display could be created and when its mode was refused; in the second
  // case the new output is destroyed on return, so a failed call leaves no object behind.
  std::unique_ptr<VirtualDisplayOutput> makeVirtual(std::int64_t w, std::int64_t h, double rate) {
    auto output = displays_->createVirtualDisplay({.name = "Test", .vendorID = virtualDisplayVendor});
    if (output && !output->apply({.hiDPI = false, .width = w, .height = h, .refreshRate = rate})) return nullptr;
    return output;
  }
  // Asks for a new list on each call, so it can be polled while another connection or process
  // changes the displays.
  bool listed(DisplayID id) {
    auto online = displays_->onlineDisplays();
    return std::find(online.begin(), online.end(), id) != online.end();
  }

  static testing::PrivateXServer* server_;
  // Test bodies keep their outputs in locals, which are destroyed before this member, so outputs
  // go before the connection that made them.
  std::unique_ptr<RandrDisplaySystem> displays_;
  DisplayID builtin_ = 0;
};

testing::PrivateXServer* RandrDisplaySystemTest::server_ = nullptr;

TEST_F(RandrDisplaySystemTest, TheConnectedDummyOutputIsTheBuiltInMainDisplay) {
  ASSERT_NE(builtin_, 0u);
  auto s = displays_->state(builtin_);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isOnline && s->isActive && s->isBuiltin);
  EXPECT_EQ(s->vendor, 0u);
  EXPECT_EQ(s->bounds.x, 0);
  EXPECT_EQ(s->bounds.y, 0);
  // Exact equality also shows that the idle spare outputs are not listed as online.
  EXPECT_EQ(displays_->onlineDisplays(), std::vector<DisplayID>{builtin_});
}

TEST_F(RandrDisplaySystemTest, VirtualDisplayAppearsBesideTheDesktopWithItsModeAndGoesAway) {
  // Copied before the new display exists, because its width is the x where the virtual display
  // must appear: beside a built-in display 1024 wide, x would be 1024.
  const auto builtinBounds = *displays_->bounds(builtin_);
  DisplayID id = 0;
  {
    auto output = makeVirtual(2420, 1668, 120);
    ASSERT_TRUE(output);
    id = output->displayID();
    auto s = displays_->state(id);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isOnline && s->isActive);
    EXPECT_FALSE(s->isBuiltin);
    EXPECT_EQ(s->vendor, virtualDisplayVendor);
    EXPECT_EQ(s->bounds, (DisplayRect{static_cast<std::int32_t>(builtinBounds.width), 0, 2420, 1668}));
    // RandR describes a mode by its timings, and the rate is the pixel clock divided by the total
    // pixels per frame, so it is compared with a tolerance.
    EXPECT_NEAR(s->mode->refreshRate, 120.0, 0.01);
    EXPECT_EQ(displays_->captureArea(id)->rootBounds, s->rootBounds);
    EXPECT_TRUE(listed(id));

    // With hiDPI the size is in points at two pixels each, so 960 × 540 gives a mode 1920 pixels
    // wide. The same output takes a second mode without being created again.
    ASSERT_TRUE(output->apply({.hiDPI = true, .width = 960, .height = 540, .refreshRate = 60}));
    EXPECT_EQ(displays_->mode(id)->pixelWidth, 1920);
    EXPECT_NEAR(displays_->mode(id)->refreshRate, 60.0, 0.01);
    // A zero width is refused, and the refusal must leave the previous mode in force.
    EXPECT_FALSE(output->apply({.hiDPI = false, .width = 0, .height = 400, .refreshRate = 60}));
    EXPECT_EQ(displays_->mode(id)->pixelWidth, 1920);
  }
  EXPECT_FALSE(listed(id));
  EXPECT_EQ(displays_->vendor(id), 0u);
}

TEST_F(RandrDisplaySystemTest, MirroringTakesTheSourcesPlaceAndEndingItRestoresTheArrangement) {
  auto output = makeVirtual(1600, 900, 60);
  ASSERT_TRUE(output);
  const DisplayID v = output->displayID();
  const auto before = *displays_->state(builtin_);

  auto mirror = displays_->beginConfiguration();
  // The first argument is the mirror and the second its source, so here the built-in display gives
  // up its own mode and place for the virtual one's.
  mirror->configureMirror(builtin_, v);
  ASSERT_EQ(mirror->complete(), 0);
  EXPECT_EQ(displays_->mirrorsDisplay(builtin_), v);
  EXPECT_EQ(displays_->mirrorsDisplay(v), 0u);
  EXPECT_EQ(displays_->bounds(builtin_)->width, 1600);
  EXPECT_EQ(displays_->state(builtin_)->rootBounds, displays_->state(v)->rootBounds);

  auto end = displays_->beginConfiguration();
  // Source 0 ends the mirroring. No origin is configured here, so the old place has to come from
  // what was remembered when mirroring began.
  end->configureMirror(builtin_, 0);
  ASSERT_EQ(end->complete(), 0);
  EXPECT_EQ(displays_->mirrorsDisplay(builtin_), 0u);
  EXPECT_EQ(displays_->state(builtin_)->bounds, before.bounds);
  EXPECT_EQ(displays_->bounds(v)->x, before.bounds.width);
}

// A virtual display mirroring a display of another shape takes that
// display's mode and place, and covers the place widened by the black bars
// of the picture fitted in (a display of the same shape covers the place
// exactly, as ever); ending the mirror puts it back beside the desktop.
TEST_F(RandrDisplaySystemTest, AVirtualDisplayMirroringAnotherShapeCoversTheSourceWidenedByBars) {
  auto source = makeVirtual(1920, 1080, 60);
  ASSERT_TRUE(source);
  const DisplayID s = source->displayID();
  const auto sourceBounds = *displays_->bounds(s);
  const auto sourceRoot = displays_->state(s)->rootBounds;
  struct Case {
    std::int64_t width, height;
    DisplayRect covered;  // relative to the source's place
  };
  // In the first case the fit is 1360 rows for 1080, about 1.2593 mirror pixels per source unit:
  // the 154 rows of bar become 122.3, hence y = -122, and 1668 becomes 1324.6, hence 1325. In the
  // second the scale is 1 and the bars are (2560 - 1920) / 2 = 320 wide.
  const Case cases[] = {
      // 2420 × 1668 fits 1920 × 1080 at 2420 × 1360, 154 rows of black above and below.
      {2420, 1668, {0, -122, 1920, 1325}},
      // A wider display: black at the sides.
      {2560, 1080, {-320, 0, 2560, 1080}},
      // The same shape: the source's place.
      {2560, 1440, {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    // Made anew in each round and destroyed at its end, so the next mirror again starts beside the
    // same desktop.
    auto output = makeVirtual(c.width, c.height, 60);
    ASSERT_TRUE(output);
    const DisplayID v = output->displayID();
    const auto extended = *displays_->bounds(v);

    auto mirror = displays_->beginConfiguration();
    mirror->configureMirror(v, s);
    ASSERT_EQ(mirror->complete(), 0);
    EXPECT_EQ(displays_->mirrorsDisplay(v), s);
    EXPECT_EQ(displays_->bounds(s), sourceBounds);
    const auto state = *displays_->state(v);
    const DisplayRect covered{sourceBounds.x + c.covered.x, sourceBounds.y + c.covered.y, c.covered.width,
                              c.covered.height};
    EXPECT_EQ(state.bounds, covered);
    // Offsets from the source are compared, since root coordinates and global ones differ by the
    // main display's origin.
    EXPECT_EQ(state.rootBounds.x - sourceRoot.x, c.covered.x);
    EXPECT_EQ(state.rootBounds.y - sourceRoot.y, c.covered.y);
    const bool sameShape = c.covered == DisplayRect{0, 0, 1920, 1080};
    // The picture's own area is reported just when bars make it smaller than the covered area;
    // without bars it stays unset.
    EXPECT_EQ(state.shownRootBounds, sameShape ? std::nullopt : std::optional(sourceRoot));
    const auto area = *displays_->captureArea(v);
    EXPECT_EQ(area.rootBounds, state.rootBounds);
    EXPECT_EQ(area.shownRootBounds, state.shownRootBounds);
    // Covering a wider area does not change the mode: the mirror still runs at the source's 1920
    // pixels.
    EXPECT_EQ(state.mode->pixelWidth, 1920);

    auto end = displays_->beginConfiguration();
    end->configureMirror(v, 0);
    ASSERT_EQ(end->complete(), 0);
    EXPECT_EQ(displays_->mirrorsDisplay(v), 0u);
    EXPECT_EQ(displays_->bounds(v), extended);
    EXPECT_EQ(displays_->state(v)->shownRootBounds, std::nullopt);
  }
}

TEST_F(RandrDisplaySystemTest, MovingOriginsMakesTheDisplayAtZeroTheMainOne) {
  auto output = makeVirtual(1280, 720, 60);
  ASSERT_TRUE(output);
  const DisplayID v = output->displayID();
  const auto width = static_cast<std::int32_t>(displays_->bounds(builtin_)->width);

  auto c = displays_->beginConfiguration();
  // Both moves go into one configuration, so the displays stay side by side while the zero point
  // passes from one to the other.
  c->configureOrigin(builtin_, -width, 0);
  c->configureOrigin(v, 0, 0);
  ASSERT_EQ(c->complete(), 0);
  EXPECT_EQ(displays_->mainDisplay(), v);
  EXPECT_EQ(displays_->bounds(v)->x, 0);
  EXPECT_EQ(displays_->bounds(builtin_)->x, -width);

  // Puts the built-in display back at zero, which the next test's SetUp relies on.
  auto back = displays_->beginConfiguration();
  back->configureOrigin(builtin_, 0, 0);
  back->configureOrigin(v, width, 0);
  ASSERT_EQ(back->complete(), 0);
  EXPECT_EQ(displays_->mainDisplay(), builtin_);
}

// Reads reuse a kept snapshot; a display made and moved over another
// connection (another process) is seen through RandR's events, well before
// the kept snapshot's age would have it read again.
TEST_F(RandrDisplaySystemTest, AChangeMadeElsewhereIsSeenAtOnce) {
  ASSERT_TRUE(displays_->bounds(builtin_));
  auto elsewhere = RandrDisplaySystem::connect(server_->display());
  ASSERT_TRUE(elsewhere);
  auto output = elsewhere->createVirtualDisplay({.name = "Elsewhere", .vendorID = virtualDisplayVendor});
  ASSERT_TRUE(output && output->apply({.hiDPI = false, .width = 800, .height = 600, .refreshRate = 60}));
  const DisplayID id = output->displayID();
  const auto within = std::chrono::milliseconds(400);
  EXPECT_TRUE(testing::waitUntil([&] { return listed(id); }, within));
  auto move = elsewhere->beginConfiguration();
  // At -800 the 800 wide display ends exactly where the built-in one begins, and the built-in one
  // keeps the origin.
  move->configureOrigin(id, -800, 0);
  ASSERT_EQ(move->complete(), 0);
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        const auto bounds = displays_->bounds(id);
        return bounds && bounds->x == -800;
      },
      within));
  output.reset();
  EXPECT_TRUE(testing::waitUntil([&] { return !listed(id); }, within));
}

TEST_F(RandrDisplaySystemTest, OutputsOfAProcessThatDiedAreTakenBack) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own connection, as requests from two processes on one inherited X socket
    // would get mixed up.
    auto own = RandrDisplaySystem::connect(server_->display());
    auto output = own ? own->createVirtualDisplay({.name = "Left", .vendorID = virtualDisplayVendor}) : nullptr;
    const bool ok = output && output->apply({.hiDPI = false, .width = 800, .height = 600, .refreshRate = 60});
    // Id 0 reports failure, so the parent's read still completes and its check for a nonzero id
    // fails the test.
    const DisplayID id = ok ? output->displayID() : 0;
    (void)!::write(ready[1], &id, sizeof id);
    ::_exit(0);  // no destructors: the output stays configured
  }
  DisplayID id = 0;
  ASSERT_EQ(::read(ready[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(listed(id));
  // The child has been reaped by now, so its process id no longer names a process. The second call
  // below finds nothing left to take back.
  EXPECT_EQ(displays_->removeStaleVirtualDisplays(), 1);
  EXPECT_FALSE(listed(id));
  EXPECT_EQ(displays_->removeStaleVirtualDisplays(), 0);
}

TEST_F(RandrDisplaySystemTest, WithoutSpareOutputsAVirtualDisplayIsAMonitorOverAnEnlargedScreen) {
  std::vector<std::unique_ptr<VirtualDisplayOutput>> spares;
  std::unique_ptr<VirtualDisplayOutput> monitor;
  // Earlier outputs are kept in the vector so that they stay occupied; 15 spare ones are expected,
  // so the 16th display has to be the monitor.
  for (int i = 0; i < 16 && !monitor; ++i) {
    auto output = makeVirtual(640, 400, 60);
    ASSERT_TRUE(output);
    // X resource ids leave the top bits clear, so the highest bit tells a monitor's id from an
    // output's.
    if (output->displayID() & 0x80000000u)
      monitor = std::move(output);
    else
      spares.push_back(std::move(output));
  }
  ASSERT_TRUE(monitor);
  EXPECT_EQ(spares.size(), 15u);
  const DisplayID id = monitor->displayID();
  // The right edge of the other displays, where the monitor must stand. It is 64 bits wide to
  // match the sum of origin and width in std::max.
  std::int64_t right = 0;
  for (DisplayID other : displays_->onlineDisplays())
    if (other != id) right = std::max(right, displays_->bounds(other)->x + displays_->bounds(other)->width);
  ASSERT_TRUE(monitor->apply({.hiDPI = true, .width = 640, .height = 400, .refreshRate = 120}));
  auto s = displays_->state(id);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isOnline && s->isActive);
  EXPECT_EQ(s->vendor, virtualDisplayVendor);
  EXPECT_EQ(s->bounds, (DisplayRect{static_cast<std::int32_t>(right), 0, 1280, 800}));
  EXPECT_NEAR(displays_->captureArea(id)->refreshRate, 120.0, 0.01);
  EXPECT_TRUE(listed(id));

  auto c = displays_->beginConfiguration();
  for (DisplayID other : displays_->onlineDisplays()) {
    const auto b = *displays_->bounds(other);
    // Shifting each display by the same amount keeps the arrangement and brings the monitor, which
    // stood at x = right, to zero.
    c->configureOrigin(other, static_cast<std::int32_t>(b.x - right), b.y);
  }
  ASSERT_EQ(c->complete(), 0);
  EXPECT_EQ(displays_->mainDisplay(), id);
  EXPECT_EQ(displays_->bounds(builtin_)->x, -right);

  auto mirror = displays_->beginConfiguration();
  mirror->configureMirror(builtin_, id);
  // A monitor has no output behind it, so mirroring it must be reported as a failure by a nonzero
  // result.
  EXPECT_NE(mirror->complete(), 0);

  spares.clear();
  // The monitor is still the main display when it goes, so this also covers losing the main
  // display.
  monitor.reset();
  EXPECT_FALSE(listed(id));
  EXPECT_EQ(displays_->onlineDisplays(), std::vector<DisplayID>{builtin_});
}

}  // namespace
}  // namespace tarnwick
