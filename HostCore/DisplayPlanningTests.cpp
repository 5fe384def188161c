/*
 * Checks three parts of display planning without real displays: which displays should be mirrored,
 * how origins shift to a new main display, and when a display counts as settled. Time is passed in
 * as plain numbers, so the settling tests never wait.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "HostCore/DisplayOrigin.h"
#include "HostCore/DisplaySettling.h"
#include "HostCore/MirrorPlan.h"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Ids = std::vector<std::uint32_t>;

// Fields are id, isBuiltin, vendor and mirrors. In the first row display 1 qualifies as built in
// and display 3 by its vendor, while external display 2 and the virtual display 7 stay out.
TEST(MirrorPlan, Targets) {
  constexpr std::uint32_t vd = 7;
  struct Case {
    std::vector<DisplayDescription> displays;
    Ids expected;
  } cases[] = {
      {{{1, true, 0x610, 0}, {2, false, 0x1E6D, 0}, {7, false, 0x4D52, 0}, {3, false, standInVendor, 0}}, {1, 3}},
      {{{1, true, 0x610, vd}}, {}},                                 // already mirrors the virtual display
      {{{1, true, 0x610, 9}, {3, false, standInVendor, vd}}, {1}},  // mirrors another: still a target
      {{{8, false, 0x4D52, 0}, {2, false, 0x1E6D, 0}}, {}},         // other virtual and external displays
      {{{3, false, standInVendor, 0}, {1, true, 0, 0}}, {3, 1}},    // input order kept
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(MirrorPlan::targets(c.displays, vd), c.expected);
}

TEST(RelativeOrigins, ShiftsEveryOrigin) {
  const DisplayOrigins side{{1, {0, 0}}, {2, {1920, 0}}};
  EXPECT_EQ(relativeOrigins(side, 2), (DisplayOrigins{{1, {-1920, 0}}, {2, {0, 0}}}));
  EXPECT_EQ(relativeOrigins(side, 1), std::nullopt);
  EXPECT_EQ(relativeOrigins(side, 5), std::nullopt);
  EXPECT_EQ(relativeOrigins({}, 1), std::nullopt);
  EXPECT_EQ(relativeOrigins({{1, {0, 0}}, {2, {-1512, 200}}}, 2), (DisplayOrigins{{1, {1512, -200}}, {2, {0, 0}}}));
  constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t small = std::numeric_limits<std::int32_t>::min();
  // Shifting by (-10, 10) would push x ten above the maximum and y ten below the minimum, so both
  // stay at their limits.
  EXPECT_EQ(relativeOrigins({{1, {big, small}}, {2, {-10, 10}}}, 2), (DisplayOrigins{{1, {big, small}}, {2, {0, 0}}}));
}

// Display 3 appears at 100.0, still waits at 102.9 and settles at exactly 103.0. Display 2 is
// absent at 104.0, so its return at 105.0 starts a new wait that ends at 108.0.
TEST(DisplaySettling, SettlesAfterThreeSecondsAndForgetsDepartedDisplays) {
  DisplaySettling s(Ids{1, 2});
  struct Step {
    Ids online;
    double now;
    Ids settled;
  } steps[] = {
      {{1, 2, 3}, 100.0, {1, 2}}, {{1, 2, 3}, 102.9, {1, 2}}, {{1, 2, 3}, 103.0, {1, 2, 3}}, {{1, 3}, 104.0, {1, 3}},
      {{1, 2, 3}, 105.0, {1, 3}}, {{1, 2, 3}, 107.9, {1, 3}}, {{1, 2, 3}, 108.0, {1, 2, 3}},
  };
  for (const Step& step : steps) {
    auto settled = s.settled(step.online, step.now);
    // The set has no defined order, so size and membership are compared instead of a sequence.
    EXPECT_EQ(Ids(settled.begin(), settled.end()).size(), step.settled.size()) << step.now;
    for (std::uint32_t id : step.settled) EXPECT_TRUE(settled.contains(id)) << id << " at " << step.now;
    EXPECT_EQ(s.firstSeen.size(), step.online.size());
  }
  EXPECT_THAT(s.settled({}, 109.0), IsEmpty());
  EXPECT_THAT(s.firstSeen, IsEmpty());
}

TEST(DisplaySettling, RepeatedIdsCountOnce) {
  DisplaySettling s(Ids{4, 4});
  // Display 4 was given at construction and is settled even at time 0, while 5 starts its wait
  // here.
  EXPECT_THAT(s.settled(Ids{4, 5, 5}, 0.0), UnorderedElementsAre(4u));
  EXPECT_EQ(s.firstSeen.size(), 2u);
  EXPECT_THAT(s.settled(Ids{5}, 3.0), ElementsAre(5u));
}

}  // namespace
}  // namespace tarnwick
