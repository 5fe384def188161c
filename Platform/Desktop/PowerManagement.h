#pragma once
// Power management: idle-sleep assertions, user activity, the power source,
// the assertions held by other processes and the lid.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class PowerManagement {
 public:
  enum class AssertionType { preventUserIdleSystemSleep, preventUserIdleDisplaySleep };
  // 0 means no assertion is held.
  using AssertionID = std::uint32_t;
  // One assertion of a process: key to value, with at least "Process Name" and "AssertName".
  using Assertion = std::map<std::string, std::string>;

  virtual ~PowerManagement() = default;

  // Takes an assertion shown under `name`; 0 when none could be taken.
  virtual AssertionID createAssertion(AssertionType type, std::string_view name) = 0;
  // Ends the assertion at once; 0 and unknown ids are ignored.
  virtual void releaseAssertion(AssertionID id) = 0;
  // Resets the idle timers as if the local user had acted. The first call
  // stores an id in `id` that later calls pass back and that is released
  // like any assertion.
  virtual void declareUserActivity(std::string_view name, AssertionID& id) = 0;
  // The type of the source that powers the machine now: "AC Power" for
  // mains, another text for a battery; none when unknown.
  virtual std::optional<std::string> providingPowerSourceType() = 0;
  // Every process's assertions, by process id; empty when they can't be read.
  virtual std::map<std::int64_t, std::vector<Assertion>> assertionsByProcess() = 0;
  // Whether the lid is closed; none when the machine has no lid or it is unknown.
  virtual std::optional<bool> lidClosed() = 0;
};

}  // namespace tarnwick
