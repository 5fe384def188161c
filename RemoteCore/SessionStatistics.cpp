/*
 * Samples are added to running totals as they arrive, and a snapshot divides those totals by the
 * window's length or by their own counts. Everything a snapshot reads is cleared before its lock
 * is released, so a sample counts in exactly one window.
 */
#include "RemoteCore/SessionStatistics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tarnwick {

namespace {

// Counters are 64-bit and reset every window; passing their range means the
// caller recorded nonsense, which is fatal rather than silently wrapped.
template <typename T>
void addChecked(T& total, T amount) {
  // The builtin reports overflow in either direction without the undefined behaviour of a plain
  // signed addition.
  if (__builtin_add_overflow(total, amount, &total)) {
    std::fputs("SessionStatistics: counter overflow\n", stderr);
    std::abort();
  }
}

// Works on the raw tick count, so that durations pass through the same integer check.
void addChecked(Duration& total, Duration amount) {
  auto ticks = total.count();
  addChecked(ticks, amount.count());
  total = Duration(ticks);
}

double milliseconds(Duration d) { return std::chrono::duration<double>(d).count() * 1000; }

}  // namespace

void SessionStatistics::Mean::add(double value) {
  sum += value;
  addChecked(count, std::int64_t{1});
}

SessionStatistics::SessionStatistics(const Clock& clock) : clock_(clock), windowStart_(clock.now()) {}

void SessionStatistics::recordUpdate(std::int64_t bytes, Duration updateTime, Duration waitTime,
                                     const std::map<std::string, std::int64_t>& encodings) {
  std::lock_guard guard(lock_);
  addChecked(updates_, std::int64_t{1});
  addChecked(bytes_, bytes);
  addChecked(updateTime_, updateTime);
  addChecked(waitTime_, waitTime);
  // A name seen for the first time in this window starts from 0 in the map.
  for (const auto& [name, count] : encodings) addChecked(encodingCounts_[name], count);
}

void SessionStatistics::recordHostMilliseconds(double milliseconds) {
  std::lock_guard guard(lock_);
  hostMilliseconds_.add(milliseconds);
}

void SessionStatistics::recordRoundTrip(double milliseconds) {
  std::lock_guard guard(lock_);
  roundTrips_.add(milliseconds);
}

SessionStatistics::Snapshot SessionStatistics::snapshot() {
  std::lock_guard guard(lock_);
  const TimePoint now = clock_.now();
  const double elapsed = std::chrono::duration<double>(now - windowStart_).count();
  // The floor avoids dividing by zero when two snapshots fall on the same instant; one update then
  // reads as 1000 per second.
  const double span = std::max(0.001, elapsed);

  Snapshot s;
  s.updatesPerSecond = static_cast<double>(updates_) / span;
  s.megabitsPerSecond = (static_cast<double>(bytes_) * 8 / span) / 1'000'000;
  // Without updates both averages keep their default 0 instead of becoming 0/0.
  if (updates_ > 0) {
    s.averageUpdateMilliseconds = milliseconds(updateTime_) / static_cast<double>(updates_);
    s.averageWaitMilliseconds = milliseconds(waitTime_) / static_cast<double>(updates_);
  }
  s.averageHostMilliseconds = hostMilliseconds_.value();
  s.averageRoundTripMilliseconds = roundTrips_.value();
  s.encodings.reserve(encodingCounts_.size());
  for (const auto& [name, count] : encodingCounts_) s.encodings.push_back({name, count});
  // The map delivers names in ascending order, and a stable sort keeps that order among equal
  // counts.
  std::stable_sort(s.encodings.begin(), s.encodings.end(),
                   [](const EncodingCount& a, const EncodingCount& b) { return a.count > b.count; });

  updates_ = 0;
  bytes_ = 0;
  updateTime_ = {};
  waitTime_ = {};
  hostMilliseconds_ = {};
  roundTrips_ = {};
  encodingCounts_.clear();
  // Reusing the instant that closed this window leaves no gap before the next one.
  windowStart_ = now;
  return s;
}

}  // namespace tarnwick
