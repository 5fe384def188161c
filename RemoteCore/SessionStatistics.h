#pragma once
// What a client session observes (screen updates with their sizes and times,
// the host's latency per frame, round trips, encodings used), turned on
// request into rates and averages over the time since the previous snapshot.
// Taking a snapshot starts the next window at the same instant. Safe from any
// thread: every operation holds the one lock for its whole length.
//
// Means are kept as sums and counts, so a window's memory stays constant
// however many samples it collects.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Clock.h"

namespace tarnwick {

class SessionStatistics {
 public:
  struct EncodingCount {
    std::string name;
    std::int64_t count = 0;
    friend bool operator==(const EncodingCount&, const EncodingCount&) = default;
  };

  struct Snapshot {
    double updatesPerSecond = 0;
    double megabitsPerSecond = 0;
    double averageUpdateMilliseconds = 0;
    double averageWaitMilliseconds = 0;
    double averageHostMilliseconds = 0;
    double averageRoundTripMilliseconds = 0;
    // Most used first; equal counts in name order.
    std::vector<EncodingCount> encodings;

    // Update time not spent waiting; 0 when that is not positive.
    double averageProcessingMilliseconds() const {
      const double difference = averageUpdateMilliseconds - averageWaitMilliseconds;
      return difference > 0 ? difference : 0;
    }
  };

  // Times windows by `clock`, which must outlive the statistics.
  explicit SessionStatistics(const Clock& clock = steadyClock());
  SessionStatistics(const SessionStatistics&) = delete;
  SessionStatistics& operator=(const SessionStatistics&) = delete;

  void recordUpdate(std::int64_t bytes, Duration updateTime, Duration waitTime,
                    const std::map<std::string, std::int64_t>& encodings);
  void recordHostMilliseconds(double milliseconds);
  void recordRoundTrip(double milliseconds);

  // Rates and averages of the window that ends now; starts the next one.
  Snapshot snapshot();

 private:
  struct Mean {
    double sum = 0;
    std::int64_t count = 0;
    void add(double value);
    double value() const { return count == 0 ? 0 : sum / static_cast<double>(count); }
  };

  const Clock& clock_;
  std::mutex lock_;
  std::int64_t updates_ = 0;
  std::int64_t bytes_ = 0;
  Duration updateTime_{};
  Duration waitTime_{};
  Mean hostMilliseconds_;
  Mean roundTrips_;
  std::map<std::string, std::int64_t> encodingCounts_;
  TimePoint windowStart_;
};

}  // namespace tarnwick
