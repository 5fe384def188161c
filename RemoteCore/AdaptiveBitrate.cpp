/*
 * Steers a bit rate from the queue length, dropped frames and round trips given to update. Each
 * call falls into one of three zones: congestion may lower the rate at once, calm may raise it
 * once it has lasted long enough, and anything between only clears the calm timer. Each direction
 * keeps the time of its own last change.
 */
#include "RemoteCore/AdaptiveBitrate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick {

namespace {
// As the time of the last change, this makes the elapsed time infinite, so the first change is not
// held back.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// Down to a multiple of the granularity (toward −∞, also for a negative rate).
std::int64_t roundedDown(std::int64_t rate) {
  // The remainder takes the sign of the rate: -150,000 leaves -50,000, and -150,000 + 50,000 -
  // 100,000 gives -200,000.
  const std::int64_t remainder = rate % AdaptiveBitrate::rateGranularity;
  return remainder < 0 ? rate - remainder - AdaptiveBitrate::rateGranularity : rate - remainder;
}
}  // namespace

AdaptiveBitrate::AdaptiveBitrate(std::int64_t minimum, std::int64_t maximum, std::optional<std::int64_t> initial)
    : minimum_(minimum), maximum_(maximum), current_(0), lastDecrease_(minusInfinity), lastIncrease_(minusInfinity) {
  current_ = clamped(initial.value_or(maximum));
}

// Unlike std::clamp, this stays defined when the minimum exceeds the maximum.
std::int64_t AdaptiveBitrate::clamped(std::int64_t rate) const { return std::min(std::max(rate, minimum_), maximum_); }

double AdaptiveBitrate::queueDelay() const {
  if (roundTrips_.size() < 3) return 0;
  double base = roundTrips_.front().seconds;
  for (const auto& sample : roundTrips_) base = std::min(base, sample.seconds);
  // The lower of the last two keeps one spike from counting: 0.020, 0.021, 0.150 gives 0.021 -
  // 0.020 = 0.001.
  const double recent =
      std::min(roundTrips_[roundTrips_.size() - 1].seconds, roundTrips_[roundTrips_.size() - 2].seconds);
  return recent - base;
}

std::optional<std::int64_t> AdaptiveBitrate::update(std::int64_t pendingBytes, std::int64_t dropped,
                                                    std::optional<double> roundTrip, double now) {
  if (roundTrip) {
    roundTrips_.push_back({now, *roundTrip});
    std::erase_if(roundTrips_, [now](const RoundTrip& r) { return now - r.time > roundTripWindow; });
  }
  const double rate = static_cast<double>(current_);
  const double delay = queueDelay();
  const double queueSeconds = static_cast<double>(pendingBytes) * 8 / rate;

  if (dropped > 0 || queueSeconds > congestedQueueSeconds || delay > congestedDelaySeconds) {
    calmSince_.reset();
    if (minimum_ < current_ && now - lastDecrease_ >= minimumChangeInterval) {
      lastDecrease_ = now;
      // In floating point as the rule states: an integer 7/10 differs at some rates.
      const auto candidate = clamped(roundedDown(static_cast<std::int64_t>(std::floor(rate * decreaseFactor))));
      if (candidate != current_) {
        current_ = candidate;
        return current_;
      }
    }
    return std::nullopt;
  }

  if (queueSeconds < calmQueueSeconds && delay < calmDelaySeconds) {
    if (!calmSince_) calmSince_ = now;
    // An increase does not reset calmSince_, so while calm lasts, only the minimum interval spaces
    // further increases.
    if (now - *calmSince_ < calmPeriod) return std::nullopt;
    if (current_ < maximum_ && now - lastIncrease_ >= minimumChangeInterval) {
      lastIncrease_ = now;
      // At 25,050,000 the step is 2,505,000, and the sum of 27,555,000 rounds down to 27,500,000.
      const std::int64_t step = current_ < proportionalIncreaseFrom ? increaseStep : current_ / 10;
      // current_ < maximum_, so only a step past the largest integer can overflow.
      const std::int64_t raised =
          current_ > std::numeric_limits<std::int64_t>::max() - step ? maximum_ : current_ + step;
      const auto candidate = clamped(roundedDown(raised));
      if (candidate != current_) {
        current_ = candidate;
        return current_;
      }
    }
    return std::nullopt;
  }

  calmSince_.reset();
  return std::nullopt;
}

std::int64_t AdaptiveBitrate::queueBudget(std::int64_t bitRate) {
  const double bytes = static_cast<double>(bitRate) * 0.125 * queueBudgetSeconds;
  // 60,000,000 bits/s give about 1,125,000 bytes; at 10,000,000 the roughly 187,500 bytes are
  // raised to the minimum.
  return std::max(static_cast<std::int64_t>(bytes), minimumQueueBudget);
}

}  // namespace tarnwick
