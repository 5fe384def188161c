/*
 * Checks DisplayMapping through tables of bounds and video widths: its scale, both conversions,
 * their round trip and equality. The scales used are 0.5, 1 and 2, so the finite results are exact
 * in binary and can be compared with EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HostCore/DisplayMapping.h"

namespace tarnwick {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t maxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minI64 = std::numeric_limits<std::int64_t>::min();

// 3024 / 1512 gives 2. A zero, negative or NaN bounds width, or a video width of zero or less,
// falls back to 1. The last row has height 0 and still gives 0.5, as only widths count.
TEST(DisplayMapping, Scale) {
  struct Case {
    GlobalRect bounds;
    std::int64_t videoWidth;
    double scale;
  } cases[] = {
      {{0, 0, 1512, 982}, 3024, 2.0}, {{-1920, 0, 1920, 1080}, 1920, 1.0}, {{0, 0, 0, 1080}, 1920, 1.0},
      {{0, 0, -10, 1080}, 1920, 1.0}, {{0, 0, nan, 1080}, 1920, 1.0},      {{0, 0, 1920, 1080}, 0, 1.0},
      {{0, 0, 1920, 1080}, -5, 1.0},  {{0, 0, 1920, 0}, 960, 0.5},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayMapping(c.bounds, c.videoWidth).scale(), c.scale) << c.bounds.width;
}

// With a fallback scale of 1 the origin still applies: 30 + 10 = 40 and 40 + 20 = 60.
TEST(DisplayMapping, GlobalPoint) {
  struct Case {
    GlobalRect bounds;
    std::int64_t videoWidth;
    std::int64_t x, y;
    GlobalPoint expected;
  } cases[] = {
      {{0, 0, 1512, 982}, 3024, 100, 50, {50.0, 25.0}},    {{-1920, 0, 1920, 1080}, 1920, 0, 0, {-1920.0, 0.0}},
      {{30, 40, 0, 1080}, 1920, 10, 20, {40.0, 60.0}},     {{30, 40, 1920, 1080}, 0, 10, 20, {40.0, 60.0}},
      {{0, 0, 1512, 982}, 3024, -4, 4000, {-2.0, 2000.0}},  // outside the video: outside the display
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayMapping(c.bounds, c.videoWidth).globalPoint(c.x, c.y), c.expected);
}

TEST(DisplayMapping, VideoPointRoundsHalfAwayFromZeroAndSaturates) {
  using Pair = std::pair<std::int64_t, std::int64_t>;
  const DisplayMapping retina({0, 0, 1512, 982}, 3024);
  const DisplayMapping left({-1920, 0, 1920, 1080}, 1920);
  const DisplayMapping unit({0, 0, 100, 100}, 100);
  // On retina, 50.25 becomes 100.5 and rounds to 101, and -0.25 becomes -0.5 and rounds to -1, not
  // 0. 9.3e18 lies just past 2^63, about 9.22e18, so it saturates.
  struct Case {
    const DisplayMapping& mapping;
    GlobalPoint p;
    Pair expected;
  } cases[] = {
      {retina, {50.25, 25.25}, {101, 51}},
      {retina, {-0.25, 0}, {-1, 0}},
      {left, {-1920.0, 0.0}, {0, 0}},
      {unit, {2.5, -2.5}, {3, -3}},
      {unit, {-0.4, 0.4}, {0, 0}},
      {unit, {nan, 7}, {0, 7}},
      {unit, {inf, -inf}, {maxI64, minI64}},
      {unit, {1e300, -1e300}, {maxI64, minI64}},
      {unit, {9.3e18, -9.3e18}, {maxI64, minI64}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mapping.videoPoint(c.p), c.expected) << c.p.x << ", " << c.p.y;
  // Non-finite bounds saturate rather than misbehave.
  EXPECT_EQ(DisplayMapping({inf, nan, 100, 100}, 100).videoPoint({0, 0}), (Pair{minI64, 0}));
}

TEST(DisplayMapping, RoundTripsOnRetina) {
  // Odd pixels fall on half points: x = 1511 maps to -1512 + 755.5 = -756.5 and returns as 755.5 *
  // 2 = 1511.
  const DisplayMapping m({-1512, 200, 1512, 982}, 3024);
  for (std::int64_t x : {0, 1, 1511, 3023})
    for (std::int64_t y : {0, 7, 1963}) EXPECT_EQ(m.videoPoint(m.globalPoint(x, y)), std::make_pair(x, y));
}

TEST(DisplayMapping, Equality) {
  EXPECT_EQ(DisplayMapping({1, 2, 3, 4}, 5), DisplayMapping({1, 2, 3, 4}, 5));
  EXPECT_NE(DisplayMapping({1, 2, 3, 4}, 5), DisplayMapping({1, 2, 3, 4}, 6));
  // Height plays no part in the scale but does count for equality.
  EXPECT_NE(DisplayMapping({1, 2, 3, 4}, 5), DisplayMapping({1, 2, 3, 5}, 5));
}

}  // namespace
}  // namespace tarnwick
