#pragma once
// An in-memory display system for tests. Displays are added by the test and
// behave as the real system does: a completed transaction moves origins and
// sets mirrors at once, the display at (0, 0) that mirrors nothing is main.
// Scripted failures: a transaction that cannot begin, completion statuses,
// virtual displays that cannot be made or refuse settings. Timed arrivals:
// a display (or a virtual display's new mode) appears only once the clock
// passes a given time. Safe to use from any thread.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "Base/Clock.h"
#include "Platform/Display/DisplaySystem.h"

namespace tarnwick {

class FakeDisplaySystem final : public DisplaySystem {
 public:
  struct Display {
    DisplayID id = 0;
    bool isOnline = true;
    bool isActive = true;
    bool isBuiltin = false;
    std::uint32_t vendor = 0;
    DisplayID mirrors = 0;
    DisplayRect bounds{};  // global
    double refreshRate = 60;
    TimePoint arrivesAt{};  // offline before this time
    // A mode taken by a virtual display that shows only from this time on.
    std::optional<std::pair<DisplayMode, TimePoint>> pendingMode{};
  };

  // One completed or refused transaction, as the test inspects it.
  struct Transaction {
    std::vector<std::pair<DisplayID, DisplayID>> mirrors;  // display, source
    std::map<DisplayID, std::pair<std::int32_t, std::int32_t>> origins;
    int status = 0;
  };

  explicit FakeDisplaySystem(const Clock& clock = steadyClock()) : clock_(clock) {}

  void add(Display display);
  void erase(DisplayID id);
  // Changes one display in place; does nothing for an unknown id.
  void update(DisplayID id, const std::function<void(Display&)>& change);
  std::optional<Display> display(DisplayID id) const;
  // The main display when no display stands at (0, 0); 0 picks the first active.
  void setMain(DisplayID id);

  // Scripting.
  void failNextBegins(int count);
  void scriptCompletions(std::vector<int> statuses);  // one status per completion, then 0
  void failVirtualDisplays(bool fail);
  void refuseSettings(bool refuse);
  // A virtual display's new mode shows only this long after it was applied.
  void delaySettings(Duration delay);

  std::vector<Transaction> transactions() const;
  int beginCount() const;

  std::vector<DisplayID> onlineDisplays() override;
  DisplayID mainDisplay() override;
  std::optional<DisplayState> state(DisplayID display) override;
  std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
  std::unique_ptr<VirtualDisplayOutput> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
  int removeStaleVirtualDisplays() override { return 0; }

 private:
  class Configuration;
  class Output;
  bool onlineLocked(const Display& display) const;
  DisplayID mainLocked() const;
  int completeLocked(Transaction transaction);
  bool applyLocked(DisplayID id, const VirtualDisplaySettings& settings);

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Display> displays_;  // guarded by mutex_, as is everything below
  DisplayID main_ = 0;
  int failingBegins_ = 0;
  std::deque<int> completions_;
  bool failCreate_ = false;
  bool refuseSettings_ = false;
  Duration settingsDelay_{};
  DisplayID nextVirtualID_ = 1000;
  std::vector<Transaction> transactions_;
  int beginCount_ = 0;
};

}  // namespace tarnwick
