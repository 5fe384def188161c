#pragma once
// The video bit-rate controller of a host session. Every half second the
// session's bit-rate task feeds it the channel's pending bytes, the frames
// dropped since the last call, the latest round trip and the time; it backs
// off multiplicatively at once on congestion (a long send queue, a growing
// queueing delay, dropped frames) and climbs additively after three seconds
// of calm, changing at most once a second in each direction. A plain value:
// the one task that owns it calls update() serially.

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

class AdaptiveBitrate {
 public:
  // Queued bytes worth more than this many seconds at the current rate mean congestion.
  static constexpr double congestedQueueSeconds = 0.25;
  // Queued bytes worth less than this many seconds count as calm.
  static constexpr double calmQueueSeconds = 0.05;
  // Seconds of uninterrupted calm before the rate may rise.
  static constexpr double calmPeriod = 3.0;
  // Least number of seconds between two decreases, and between two increases.
  static constexpr double minimumChangeInterval = 1.0;
  // Seconds of video at the current rate that may wait in the channel.
  static constexpr double queueBudgetSeconds = 0.15;
  // Smallest queue budget in bytes.
  static constexpr std::int64_t minimumQueueBudget = 262'144;
  // A queueing delay above this many seconds means congestion.
  static constexpr double congestedDelaySeconds = 0.08;
  // A queueing delay below this many seconds counts as calm.
  static constexpr double calmDelaySeconds = 0.03;
  // Age in seconds beyond which a round-trip sample is removed.
  static constexpr double roundTripWindow = 10.0;

  static constexpr double decreaseFactor = 0.7;
  static constexpr std::int64_t increaseStep = 2'000'000;
  // From this rate on, an increase adds a tenth of the current rate instead.
  static constexpr std::int64_t proportionalIncreaseFrom = 20'000'000;
  // Every new rate is rounded down to a multiple of this before clamping.
  static constexpr std::int64_t rateGranularity = 100'000;

  // Starts at `initial` (the maximum when absent), kept within
  // minimum...maximum; when minimum > maximum the maximum wins.
  AdaptiveBitrate(std::int64_t minimum, std::int64_t maximum, std::optional<std::int64_t> initial = std::nullopt);

  std::int64_t minimum() const { return minimum_; }
  std::int64_t maximum() const { return maximum_; }
  std::int64_t current() const { return current_; }

  // Feeds one observation (times in seconds on the caller's monotonic clock,
  // roundTrip in seconds); returns the new rate when it changed.
  std::optional<std::int64_t> update(std::int64_t pendingBytes, std::int64_t dropped, std::optional<double> roundTrip,
                                     double now);

  // Bytes of video at `bitRate` that may wait in the channel before the
  // screen streamer skips frames.
  static std::int64_t queueBudget(std::int64_t bitRate);

  friend bool operator==(const AdaptiveBitrate&, const AdaptiveBitrate&) = default;

 private:
  struct RoundTrip {
    double time;     // the `now` of the update that recorded it
    double seconds;  // the round-trip time
    friend bool operator==(const RoundTrip&, const RoundTrip&) = default;
  };

  // How much the latest round trips exceed the best one in the window.
  double queueDelay() const;
  std::int64_t clamped(std::int64_t rate) const;

  std::int64_t minimum_;
  std::int64_t maximum_;
  std::int64_t current_;
  std::vector<RoundTrip> roundTrips_;
  std::optional<double> calmSince_;
  double lastDecrease_;
  double lastIncrease_;
};

}  // namespace tarnwick
