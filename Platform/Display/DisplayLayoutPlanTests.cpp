#include <gtest/gtest.h>

#include "Platform/Display/DisplayLayoutPlan.h"

namespace tarnwick {
namespace {

using Plan = DisplayLayoutPlan;
using Crtc = Plan::Crtc;

// Output ids, CRTC ids and modes of the arrangements below.
constexpr DisplayID builtIn = 1, side = 2, spare = 3, other = 4;
constexpr std::uint32_t crtcA = 10, crtcB = 11, crtcC = 12, crtcD = 13;
constexpr std::uint32_t modeA = 100, modeB = 101;
constexpr DisplayID monitor = 0x80000007u;

Plan::Output showing(DisplayID id, std::uint32_t crtc, std::uint32_t mode, std::int32_t x, std::int32_t y) {
  Plan::Output o;
  o.id = id;
  o.crtc = crtc;
  o.mode = mode;
  o.x = x;
  o.y = y;
  o.modes = {mode};
  o.crtcs = {crtc};
  return o;
}

// The built-in display (primary) at the screen's origin, a side display to
// its right, and a spare output without a picture that may use CRTC C or D
// (C drives another output).
Plan::Arrangement twoDisplays() {
  Plan::Arrangement a;
  a.outputs = {showing(builtIn, crtcA, modeA, 0, 0), showing(side, crtcB, modeB, 1920, 0)};
  Plan::Output idle;
  idle.id = spare;
  idle.crtcs = {crtcC, crtcD};
  a.outputs.push_back(idle);
  a.crtcs = {{crtcA, 0, 0, modeA, {builtIn}},
             {crtcB, 1920, 0, modeB, {side}},
             {crtcC, 0, 0, 0, {other}},
             {crtcD, 0, 0, 0, {}}};
  a.primaryOutput = builtIn;
  return a;
}

// The side display mirroring the built-in one (it stood 1920 points to its right in its own mode).
Plan::Arrangement sideMirrorsBuiltIn() {
  Plan::Arrangement a = twoDisplays();
  a.outputs[1] = showing(side, crtcB, modeA, 0, 0);
  a.outputs[1].modes = {modeB, modeA};
  a.outputs[1].mirror = Plan::MirrorRecord{builtIn, modeB, 1920, 0};
  a.outputs[1].hasMirrorRecord = true;
  a.crtcs[1] = {crtcB, 0, 0, modeA, {side}};
  return a;
}

TEST(DisplayLayoutPlan, NothingAskedChangesNothing) {
  for (const auto& arrangement : {twoDisplays(), sideMirrorsBuiltIn()}) {
    const auto plan = Plan::make(arrangement, {});
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->crtcs.empty());
    EXPECT_TRUE(plan->addedModes.empty());
    EXPECT_TRUE(plan->clearedMirrorRecords.empty());
    EXPECT_FALSE(plan->primaryOutput);
  }
}

TEST(DisplayLayoutPlan, OriginsMoveDisplaysAndTheTopLeftCornerBecomesTheScreens) {
  struct Case {
    const char* name;
    std::map<DisplayID, std::pair<std::int32_t, std::int32_t>> origins;
    std::map<std::uint32_t, Crtc> crtcs;
    std::optional<DisplayID> primary;
  };
  const Case cases[] = {
      {"side display to the left",
       {{side, {-1280, 0}}},
       {{crtcA, {crtcA, 1280, 0, modeA, {builtIn}}}, {crtcB, {crtcB, 0, 0, modeB, {side}}}},
       std::nullopt},
      {"side display below, unchanged built-in",
       {{side, {0, 1080}}},
       {{crtcB, {crtcB, 0, 1080, modeB, {side}}}},
       std::nullopt},
      {"the side display at (0, 0) becomes the main one",
       {{builtIn, {1920, 0}}, {side, {0, 0}}},
       {{crtcA, {crtcA, 1920, 0, modeA, {builtIn}}}, {crtcB, {crtcB, 0, 0, modeB, {side}}}},
       side},
      {"the built-in display stays main",
       {{builtIn, {0, 0}}, {side, {0, -1080}}},
       {{crtcA, {crtcA, 0, 1080, modeA, {builtIn}}}, {crtcB, {crtcB, 0, 0, modeB, {side}}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = Plan::make(twoDisplays(), {.origins = c.origins});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->crtcs, c.crtcs);
    EXPECT_EQ(plan->primaryOutput, c.primary);
    EXPECT_TRUE(plan->mirrorRecords.empty());
  }
}

TEST(DisplayLayoutPlan, GlobalCoordinatesStartAtTheMainDisplay) {
  // The main display stands right of the side display on the screen.
  Plan::Arrangement a = twoDisplays();
  a.outputs[0].x = 1280;
  a.outputs[1].x = 0;
  a.crtcs[0].x = 1280;
  a.crtcs[1].x = 0;
  a.originX = 1280;
  const auto unchanged = Plan::make(a, {});
  ASSERT_TRUE(unchanged);
  EXPECT_TRUE(unchanged->crtcs.empty());
  // (-1280, 0) is where the side display already is.
  const auto same = Plan::make(a, {.origins = {{side, {-1280, 0}}}});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->crtcs.empty());
}

TEST(DisplayLayoutPlan, AMirrorTakesItsSourcesModeAndPlaceAndRemembersItsOwn) {
  const auto plan = Plan::make(twoDisplays(), {.mirrors = {{side, builtIn}}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->crtcs, (std::map<std::uint32_t, Crtc>{{crtcB, {crtcB, 0, 0, modeA, {side}}}}));
  EXPECT_EQ(plan->addedModes, (std::vector<std::pair<DisplayID, std::uint32_t>>{{side, modeA}}));
  EXPECT_EQ(plan->mirrorRecords,
            (std::vector<std::pair<DisplayID, Plan::MirrorRecord>>{{side, {builtIn, modeB, 1920, 0}}}));
  EXPECT_TRUE(plan->unmirrored.empty());
  EXPECT_FALSE(plan->primaryOutput);
}

TEST(DisplayLayoutPlan, EndingAMirrorRestoresItsModeAndPlace) {
  const auto plan = Plan::make(sideMirrorsBuiltIn(), {.mirrors = {{side, 0}}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->crtcs, (std::map<std::uint32_t, Crtc>{{crtcB, {crtcB, 1920, 0, modeB, {side}}}}));
  EXPECT_TRUE(plan->mirrorRecords.empty());
  EXPECT_EQ(plan->clearedMirrorRecords, std::vector<DisplayID>{side});
  EXPECT_EQ(plan->unmirrored, std::vector<DisplayID>{side});
  EXPECT_TRUE(plan->addedModes.empty());
}

TEST(DisplayLayoutPlan, AMirrorFollowsItsSourceAndItsRecordStays) {
  const auto plan = Plan::make(sideMirrorsBuiltIn(), {.origins = {{builtIn, {0, 0}}}});
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->crtcs.empty());
  EXPECT_EQ(plan->mirrorRecords,
            (std::vector<std::pair<DisplayID, Plan::MirrorRecord>>{{side, {builtIn, modeB, 1920, 0}}}));
  // A mirror at (0, 0) does not become the main display.
  const auto moved = Plan::make(sideMirrorsBuiltIn(), {.origins = {{side, {0, 0}}}});
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->primaryOutput);
}

TEST(DisplayLayoutPlan, AStaleMirrorRecordIsCleared) {
  Plan::Arrangement a = twoDisplays();
  a.outputs[1].hasMirrorRecord = true;  // stored, but the display stands apart
  const auto plan = Plan::make(a, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->clearedMirrorRecords, std::vector<DisplayID>{side});
}

TEST(DisplayLayoutPlan, AnOutputWithoutAPictureMirrorsOnAFreeCrtc) {
  const auto plan = Plan::make(twoDisplays(), {.mirrors = {{spare, side}}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->crtcs, (std::map<std::uint32_t, Crtc>{{crtcD, {crtcD, 1920, 0, modeB, {spare}}}}));
  EXPECT_EQ(plan->addedModes, (std::vector<std::pair<DisplayID, std::uint32_t>>{{spare, modeB}}));
  EXPECT_EQ(plan->mirrorRecords, (std::vector<std::pair<DisplayID, Plan::MirrorRecord>>{{spare, {side, 0, -1920, 0}}}));
}

TEST(DisplayLayoutPlan, MonitorsMoveAndTheOneAtZeroBecomesPrimary) {
  Plan::Arrangement a = twoDisplays();
  a.monitors = {{monitor, 3200, 0, 1280, 800, false}};
  const auto plan = Plan::make(a, {.origins = {{monitor, {0, 0}}, {builtIn, {1280, 0}}, {side, {3200, 0}}}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->monitors, (std::vector<Plan::Monitor>{{monitor, 0, 0, 1280, 800, true}}));
  EXPECT_EQ(plan->changedMonitors, std::vector<DisplayID>{monitor});
  EXPECT_EQ(plan->crtcs, (std::map<std::uint32_t, Crtc>{{crtcA, {crtcA, 1280, 0, modeA, {builtIn}}},
                                                        {crtcB, {crtcB, 3200, 0, modeB, {side}}}}));
  EXPECT_FALSE(plan->primaryOutput);  // a monitor is made primary as a monitor

  const auto unchanged = Plan::make(a, {});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->monitors, a.monitors);
  EXPECT_TRUE(unchanged->changedMonitors.empty());
}

TEST(DisplayLayoutPlan, RefusedRequests) {
  Plan::Arrangement withMonitor = twoDisplays();
  withMonitor.monitors = {{monitor, 3200, 0, 1280, 800, false}};
  Plan::Arrangement noFreeCrtc = twoDisplays();
  noFreeCrtc.outputs[2].crtcs = {crtcC};
  struct Case {
    const char* name;
    Plan::Arrangement arrangement;
    Plan::Request request;
  };
  const Case cases[] = {
      {"origin of an unknown display", twoDisplays(), {.origins = {{99, {0, 0}}}}},
      {"origin of an output without a picture", twoDisplays(), {.origins = {{spare, {0, 0}}}}},
      {"mirror of an unknown display", twoDisplays(), {.mirrors = {{side, 99}}}},
      {"mirror of an output without a picture", twoDisplays(), {.mirrors = {{side, spare}}}},
      {"mirror of itself", twoDisplays(), {.mirrors = {{side, side}}}},
      {"an unknown display mirrors", twoDisplays(), {.mirrors = {{99, builtIn}}}},
      {"a monitor mirrors", withMonitor, {.mirrors = {{monitor, builtIn}}}},
      {"a monitor is mirrored", withMonitor, {.mirrors = {{side, monitor}}}},
      {"no free CRTC", noFreeCrtc, {.mirrors = {{spare, builtIn}}}},
      {"one free CRTC for two new mirrors",
       [] {
         Plan::Arrangement a = twoDisplays();
         Plan::Output second;
         second.id = 5;
         second.crtcs = {crtcD};
         a.outputs.push_back(second);
         return a;
       }(),
       {.mirrors = {{spare, builtIn}, {5, builtIn}}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(Plan::make(c.arrangement, c.request)) << c.name;
}

}  // namespace
}  // namespace tarnwick
