/*
 * Supplies one steady clock for the whole process, created on first use and never replaced.
 */
#include "Base/Clock.h"

namespace tarnwick {

namespace {
class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& steadyClock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace tarnwick
