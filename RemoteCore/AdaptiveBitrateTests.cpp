#include <gtest/gtest.h>

#include "RemoteCore/AdaptiveBitrate.h"

namespace tarnwick {
namespace {

constexpr std::int64_t none = -1;  // marks "no change" in the timelines

struct Step {
  double now;
  std::int64_t pendingBytes;
  std::int64_t dropped;
  std::optional<double> roundTrip;
  std::int64_t expected;  // the returned rate, or `none`
};

void run(AdaptiveBitrate& controller, std::initializer_list<Step> steps) {
  for (const auto& s : steps) {
    const auto result = controller.update(s.pendingBytes, s.dropped, s.roundTrip, s.now);
    EXPECT_EQ(result.value_or(none), s.expected) << "at time " << s.now;
  }
}

TEST(AdaptiveBitrate, InitialRateIsClamped) {
  struct Case {
    std::int64_t minimum, maximum;
    std::optional<std::int64_t> initial;
    std::int64_t expected;
  };
  const Case cases[] = {
      {4'000'000, 40'000'000, std::nullopt, 40'000'000},
      {4'000'000, 40'000'000, 1'000'000, 4'000'000},
      {4'000'000, 40'000'000, 50'000'000, 40'000'000},
      {4'000'000, 40'000'000, 10'000'000, 10'000'000},
      {50'000'000, 40'000'000, std::nullopt, 40'000'000},  // minimum above maximum: the maximum wins
      {50'000'000, 40'000'000, 1, 40'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AdaptiveBitrate(c.minimum, c.maximum, c.initial).current(), c.expected);
  }
}

TEST(AdaptiveBitrate, DecreasesAtOnceButAtMostOnceASecond) {
  AdaptiveBitrate controller(4'000'000, 40'000'000);
  run(controller, {
                      {100.0, 0, 1, {}, 28'000'000},
                      {100.5, 0, 1, {}, none},
                      {101.0, 0, 1, {}, 19'600'000},
                      {102.0, 0, 1, {}, 13'700'000},  // 13,720,000 rounded down
                      {103.0, 0, 1, {}, 9'500'000},   // 9,590,000 rounded down
                  });
}

TEST(AdaptiveBitrate, DecreaseStopsAtTheMinimum) {
  AdaptiveBitrate controller(4'000'000, 40'000'000, 4'100'000);
  run(controller, {
                      {0.0, 0, 1, {}, 4'000'000},  // 2,870,000 rounds to 2,800,000, clamped up
                      {1.0, 0, 1, {}, none},
                      {5.0, 0, 3, {}, none},
                  });
  EXPECT_EQ(controller.current(), 4'000'000);
}

TEST(AdaptiveBitrate, DecreaseUsesFloatingPointProduct) {
  // 0.7 is not exact in binary: 11,000,000 x 0.7 floors to 7,699,999 and rounds
  // down to 7,600,000, where integer arithmetic would give 7,700,000.
  struct Case {
    std::int64_t current, expected;
  };
  const Case cases[] = {{11'000'000, 7'600'000}, {21'000'000, 14'600'000}, {43'000'000, 30'000'000}};
  for (const auto& c : cases) {
    AdaptiveBitrate controller(1'000'000, 60'000'000, c.current);
    run(controller, {{0.0, 0, 1, {}, c.expected}});
  }
}

TEST(AdaptiveBitrate, QueueThresholds) {
  struct Case {
    std::int64_t pendingBytes;
    std::int64_t expected;
  };
  // At 40,000,000 bits/s: 1,250,000 bytes are exactly 0.25 s (neutral), 1,300,000
  // bytes 0.26 s (congestion); 250,000 bytes are exactly 0.05 s (neutral, not calm).
  const Case cases[] = {{1'300'000, 28'000'000}, {1'250'000, none}, {250'000, none}, {100'000, none}};
  for (const auto& c : cases) {
    AdaptiveBitrate controller(4'000'000, 40'000'000);
    run(controller, {{0.0, c.pendingBytes, 0, {}, c.expected}});
  }
}

TEST(AdaptiveBitrate, CalmQueueCountsTowardsIncrease) {
  // 100,000 bytes at 10,000,000 bits/s are 0.08 s: neutral, and neutral clears the calm timer.
  AdaptiveBitrate controller(4'000'000, 40'000'000, 10'000'000);
  run(controller, {
                      {10.0, 0, 0, {}, none},
                      {12.0, 100'000, 0, {}, none},
                      {13.0, 0, 0, {}, none},
                      {15.5, 0, 0, {}, none},
                      {16.0, 0, 0, {}, 12'000'000},
                  });
}

TEST(AdaptiveBitrate, IncreasesAfterThreeCalmSecondsThenOnceASecond) {
  AdaptiveBitrate controller(4'000'000, 40'000'000, 10'000'000);
  run(controller, {
                      {10.0, 0, 0, {}, none},
                      {11.0, 0, 0, {}, none},
                      {12.0, 0, 0, {}, none},
                      {13.0, 0, 0, {}, 12'000'000},
                      {13.5, 0, 0, {}, none},
                      {14.0, 0, 0, {}, 14'000'000},
                      {15.0, 0, 0, {}, 16'000'000},
                  });
}

TEST(AdaptiveBitrate, IncreaseStepTable) {
  struct Case {
    std::int64_t current, maximum, expected;
  };
  const Case cases[] = {
      {25'050'000, 40'000'000, 27'500'000},  // a tenth: 27,555,000 rounded down
      {19'900'000, 40'000'000, 21'900'000},  // below 20,000,000: the fixed step
      {20'000'000, 40'000'000, 22'000'000},
      {39'000'000, 40'000'000, 40'000'000},  // clamped to the maximum
  };
  for (const auto& c : cases) {
    AdaptiveBitrate controller(4'000'000, c.maximum, c.current);
    run(controller, {{0.0, 0, 0, {}, none}, {3.0, 0, 0, {}, c.expected}});
  }
}

TEST(AdaptiveBitrate, AtTheMaximumNoIncrease) {
  AdaptiveBitrate controller(4'000'000, 40'000'000);
  run(controller, {{0.0, 0, 0, {}, none}, {3.0, 0, 0, {}, none}, {4.0, 0, 0, {}, none}});
}

TEST(AdaptiveBitrate, CongestionRestartsTheCalmPeriod) {
  AdaptiveBitrate controller(4'000'000, 40'000'000, 10'000'000);
  run(controller, {
                      {0.0, 0, 0, {}, none},
                      {2.5, 0, 1, {}, 7'000'000},
                      {3.0, 0, 0, {}, none},  // calm again from 3.0
                      {5.5, 0, 0, {}, none},
                      {6.0, 0, 0, {}, 9'000'000},
                  });
}

TEST(AdaptiveBitrate, RoundTripDelay) {
  // Fewer than three samples: no delay.
  AdaptiveBitrate few(4'000'000, 40'000'000);
  run(few, {{0.0, 0, 0, 0.020, none}, {0.5, 0, 0, 0.500, none}});
  // 0.020, 0.021, 0.150, 0.140: delay min(0.150, 0.140) - 0.020 = 0.120, congestion.
  AdaptiveBitrate controller(4'000'000, 40'000'000);
  run(controller, {
                      {0.0, 0, 0, 0.020, none},
                      {0.5, 0, 0, 0.021, none},
                      {1.0, 0, 0, 0.150, none},  // delay 0.001 (min of last two is 0.021)
                      {1.5, 0, 0, 0.140, 28'000'000},
                  });
}

TEST(AdaptiveBitrate, OldRoundTripsLeaveTheWindow) {
  // A sample exactly 10 s old stays: three samples, delay 0.090, congestion.
  AdaptiveBitrate kept(4'000'000, 40'000'000);
  run(kept, {{0.0, 0, 0, 0.010, none}, {5.0, 0, 0, 0.100, none}, {10.0, 0, 0, 0.100, 28'000'000}});
  // At 10.1 the best sample is older than 10 s and goes: two samples, no delay.
  AdaptiveBitrate dropped(4'000'000, 40'000'000);
  run(dropped, {{0.0, 0, 0, 0.010, none}, {5.0, 0, 0, 0.100, none}, {10.1, 0, 0, 0.100, none}});
}

TEST(AdaptiveBitrate, QueueBudget) {
  EXPECT_EQ(AdaptiveBitrate::queueBudget(40'000'000), 750'000);
  EXPECT_EQ(AdaptiveBitrate::queueBudget(60'000'000), 1'125'000);
  EXPECT_EQ(AdaptiveBitrate::queueBudget(10'000'000), 262'144);
  EXPECT_EQ(AdaptiveBitrate::queueBudget(0), 262'144);
}

}  // namespace
}  // namespace tarnwick
