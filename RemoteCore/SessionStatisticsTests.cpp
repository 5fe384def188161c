/*
 * Drives the statistics with a clock that moves only when a test advances it, so window lengths,
 * and with them the rates, are exact. Each test records samples, advances the clock and compares
 * the snapshot with values worked out by hand. The last one fills a snapshot directly, because the
 * processing time is derived from its fields alone.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Base/ManualClock.h"
#include "RemoteCore/SessionStatistics.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

TEST(SessionStatistics, EmptyWindowGivesZeros) {
  ManualClock clock;
  SessionStatistics statistics(clock);
  const auto s = statistics.snapshot();  // no time has passed: span is 0.001 s
  EXPECT_EQ(s.updatesPerSecond, 0);
  EXPECT_EQ(s.megabitsPerSecond, 0);
  EXPECT_EQ(s.averageUpdateMilliseconds, 0);
  EXPECT_EQ(s.averageWaitMilliseconds, 0);
  EXPECT_EQ(s.averageHostMilliseconds, 0);
  EXPECT_EQ(s.averageRoundTripMilliseconds, 0);
  EXPECT_EQ(s.averageProcessingMilliseconds(), 0);
  EXPECT_TRUE(s.encodings.empty());
}

TEST(SessionStatistics, RatesAndAveragesOverTheWindow) {
  ManualClock clock;
  SessionStatistics statistics(clock);
  for (int i = 0; i < 10; ++i) {
    // Update times run from 4 ms to 13 ms and sum to 85 ms, hence the average of 8.5 ms.
    statistics.recordUpdate(125'000, 4ms + i * 1ms, 1ms, {{"hevc", 1}});
    // Ten steps make a 2 s window: 10 updates give 5 per second, and 1,250,000 bytes are 10
    // megabits, so 5 per second.
    clock.advance(200ms);
  }
  for (double ms : {2.0, 4.0, 9.0}) statistics.recordHostMilliseconds(ms);
  for (double ms : {10.0, 30.0}) statistics.recordRoundTrip(ms);
  const auto s = statistics.snapshot();
  EXPECT_DOUBLE_EQ(s.updatesPerSecond, 5);
  EXPECT_DOUBLE_EQ(s.megabitsPerSecond, 5);
  EXPECT_DOUBLE_EQ(s.averageUpdateMilliseconds, 8.5);
  EXPECT_DOUBLE_EQ(s.averageWaitMilliseconds, 1);
  EXPECT_DOUBLE_EQ(s.averageProcessingMilliseconds(), 7.5);
  EXPECT_DOUBLE_EQ(s.averageHostMilliseconds, 5);
  EXPECT_DOUBLE_EQ(s.averageRoundTripMilliseconds, 20);
  EXPECT_EQ(s.encodings, (std::vector<SessionStatistics::EncodingCount>{{"hevc", 10}}));
}

TEST(SessionStatistics, EncodingsMostUsedFirst) {
  ManualClock clock;
  SessionStatistics statistics(clock);
  for (int i = 0; i < 3; ++i) statistics.recordUpdate(1, 0ms, 0ms, {{"A", 1}});
  statistics.recordUpdate(1, 0ms, 0ms, {{"B", 2}});
  statistics.recordUpdate(1, 0ms, 0ms, {{"C", 1}, {"B", 2}});
  const auto s = statistics.snapshot();
  // B comes from two updates of 2 each and A from three of 1, so the order follows summed counts,
  // not the number of updates or the names.
  EXPECT_EQ(s.encodings, (std::vector<SessionStatistics::EncodingCount>{{"B", 4}, {"A", 3}, {"C", 1}}));
}

TEST(SessionStatistics, EachSnapshotStartsANewWindow) {
  ManualClock clock;
  SessionStatistics statistics(clock);
  statistics.recordUpdate(1000, 2ms, 0ms, {{"h264", 1}});
  statistics.recordRoundTrip(12);
  clock.advance(1s);
  EXPECT_DOUBLE_EQ(statistics.snapshot().updatesPerSecond, 1);
  clock.advance(500ms);
  // An empty encoding map lets the check below show that the first window's h264 count is gone.
  statistics.recordUpdate(1000, 2ms, 0ms, {});
  const auto second = statistics.snapshot();
  EXPECT_DOUBLE_EQ(second.updatesPerSecond, 2);  // one update over the 0.5 s since the last snapshot
  EXPECT_EQ(second.averageRoundTripMilliseconds, 0);
  EXPECT_TRUE(second.encodings.empty());
  // No time passes before this call, so the result rests on the 0.001 s floor: 0 updates still
  // give 0.
  const auto third = statistics.snapshot();
  EXPECT_EQ(third.updatesPerSecond, 0);
}

TEST(SessionStatistics, ProcessingIsZeroWhenWaitingExceedsTheUpdateTime) {
  SessionStatistics::Snapshot s;
  s.averageUpdateMilliseconds = 3;
  s.averageWaitMilliseconds = 5;
  EXPECT_EQ(s.averageProcessingMilliseconds(), 0);
}

}  // namespace
}  // namespace tarnwick
