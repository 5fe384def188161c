/*
 * Keeps a list of displays in memory and plays the display system on it, with failures, refusals
 * and delays that a test sets beforehand. The list changes directly through add(), update() and
 * erase(), through a transaction gathered in a Configuration, or through the Output of a virtual
 * display. Methods ending in Locked expect the caller to hold mutex_. Nothing runs in the
 * background: arrivals and delayed modes take effect when a query finds that clock_ has reached
 * their time. Configurations and outputs keep a plain reference, so the system must outlive them.
 */
#include "Platform/Display/Fake/FakeDisplaySystem.h"

#include <algorithm>

namespace tarnwick {

// Gathers changes without touching the system, so no lock is taken before complete(). Dropped
// without complete(), it leaves no entry in transactions(), though beginCount() has counted it.
class FakeDisplaySystem::Configuration final : public DisplayConfiguration {
 public:
  explicit Configuration(FakeDisplaySystem& system) : system_(system) {}
  void configureMirror(DisplayID display, DisplayID source) override { pending_.mirrors.emplace_back(display, source); }
  void configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) override {
    pending_.origins[display] = {x, y};
  }
  int complete() override {
    std::lock_guard lock(system_.mutex_);
    // Moves the gathered changes out, so a Configuration is spent after one complete().
    return system_.completeLocked(std::move(pending_));
  }

 private:
  FakeDisplaySystem& system_;
  Transaction pending_;
};

class FakeDisplaySystem::Output final : public VirtualDisplayOutput {
 public:
  Output(FakeDisplaySystem& system, DisplayID id) : system_(system), id_(id) {}
  // erase() locks mutex_ itself, so an Output must not be destroyed by code that holds it. If the
  // display is already gone, nothing happens.
  ~Output() override { system_.erase(id_); }
  DisplayID displayID() const override { return id_; }
  bool apply(const VirtualDisplaySettings& settings) override {
    std::lock_guard lock(system_.mutex_);
    return system_.applyLocked(id_, settings);
  }

 private:
  FakeDisplaySystem& system_;
  DisplayID id_;
};

void FakeDisplaySystem::add(Display display) {
  std::lock_guard lock(mutex_);
  displays_.push_back(std::move(display));
}

void FakeDisplaySystem::erase(DisplayID id) {
  std::lock_guard lock(mutex_);
  std::erase_if(displays_, [&](const Display& d) { return d.id == id; });
}

// `change` runs with mutex_ held, so it should work only on the Display it is given. An unknown id
// is ignored.
void FakeDisplaySystem::update(DisplayID id, const std::function<void(Display&)>& change) {
  std::lock_guard lock(mutex_);
  for (Display& d : displays_)
    if (d.id == id) change(d);
}

// A copy of the raw record: unlike state(), it neither applies a delayed mode that is due nor
// looks at the arrival time.
std::optional<FakeDisplaySystem::Display> FakeDisplaySystem::display(DisplayID id) const {
  std::lock_guard lock(mutex_);
  for (const Display& d : displays_)
    if (d.id == id) return d;
  return std::nullopt;
}

void FakeDisplaySystem::setMain(DisplayID id) {
  std::lock_guard lock(mutex_);
  main_ = id;
}

void FakeDisplaySystem::failNextBegins(int count) {
  std::lock_guard lock(mutex_);
  failingBegins_ = count;
}

// Replaces what was left of an earlier script. Each complete() takes one status, and 0 is used
// once they run out: {5, 0} refuses the first transaction and accepts the later ones.
void FakeDisplaySystem::scriptCompletions(std::vector<int> statuses) {
  std::lock_guard lock(mutex_);
  completions_.assign(statuses.begin(), statuses.end());
}

void FakeDisplaySystem::failVirtualDisplays(bool fail) {
  std::lock_guard lock(mutex_);
  failCreate_ = fail;
}

void FakeDisplaySystem::refuseSettings(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseSettings_ = refuse;
}

void FakeDisplaySystem::delaySettings(Duration delay) {
  std::lock_guard lock(mutex_);
  settingsDelay_ = delay;
}

std::vector<FakeDisplaySystem::Transaction> FakeDisplaySystem::transactions() const {
  std::lock_guard lock(mutex_);
  return transactions_;
}

int FakeDisplaySystem::beginCount() const {
  std::lock_guard lock(mutex_);
  return beginCount_;
}

// A display with a later arrivesAt comes online by itself once the clock gets there.
bool FakeDisplaySystem::onlineLocked(const Display& display) const {
  return display.isOnline && clock_.now() >= display.arrivesAt;
}

std::vector<DisplayID> FakeDisplaySystem::onlineDisplays() {
  std::lock_guard lock(mutex_);
  std::vector<DisplayID> ids;
  for (const Display& d : displays_)
    if (onlineLocked(d)) ids.push_back(d.id);
  return ids;
}

// A display standing at (0, 0) wins over the id from setMain(), so a transaction that moves
// another display there changes the main one. Without either, the first active display is taken.
DisplayID FakeDisplaySystem::mainLocked() const {
  for (const Display& d : displays_)
    if (onlineLocked(d) && d.isActive && d.mirrors == 0 && d.bounds.x == 0 && d.bounds.y == 0) return d.id;
  if (main_ != 0) return main_;
  for (const Display& d : displays_)
    if (onlineLocked(d) && d.isActive) return d.id;
  return 0;
}

DisplayID FakeDisplaySystem::mainDisplay() {
  std::lock_guard lock(mutex_);
  return mainLocked();
}

std::optional<DisplayState> FakeDisplaySystem::state(DisplayID id) {
  std::lock_guard lock(mutex_);
  for (Display& d : displays_) {
    if (d.id != id) continue;
    // A delayed mode is applied here only, by the first state() call at or after its time; until
    // then the other queries still work with the old size.
    if (d.pendingMode && clock_.now() >= d.pendingMode->second) {
      d.bounds.width = d.pendingMode->first.pixelWidth;
      d.bounds.height = d.pendingMode->first.pixelHeight;
      d.refreshRate = d.pendingMode->first.refreshRate;
      d.pendingMode.reset();
    }
    const bool online = onlineLocked(d);
    // Root and global coordinates are the same here. A known display that is offline still gets a
    // state, without a mode; only an unknown id gives none.
    DisplayState s{online, online && d.isActive, d.isBuiltin, d.vendor, d.mirrors, d.bounds, d.bounds, std::nullopt};
    if (online) s.mode = DisplayMode{d.bounds.width, d.bounds.height, d.refreshRate};
    return s;
  }
  return std::nullopt;
}

std::unique_ptr<DisplayConfiguration> FakeDisplaySystem::beginConfiguration() {
  std::lock_guard lock(mutex_);
  ++beginCount_;
  if (failingBegins_ > 0) {
    --failingBegins_;
    return nullptr;
  }
  return std::make_unique<Configuration>(*this);
}

int FakeDisplaySystem::completeLocked(Transaction transaction) {
  int status = 0;
  if (!completions_.empty()) {
    status = completions_.front();
    completions_.pop_front();
  }
  transaction.status = status;
  // Recorded before the status is checked, so refused transactions are listed too.
  transactions_.push_back(transaction);
  if (status != 0) return status;
  for (Display& d : displays_) {
    if (auto o = transaction.origins.find(d.id); o != transaction.origins.end()) {
      d.bounds.x = o->second.first;
      d.bounds.y = o->second.second;
    }
    // Mirrors are kept in call order, so the last entry for a display wins.
    for (const auto& [display, source] : transaction.mirrors)
      if (display == d.id) d.mirrors = source;
  }
  return 0;
}

std::unique_ptr<VirtualDisplayOutput> FakeDisplaySystem::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  std::lock_guard lock(mutex_);
  if (failCreate_) return nullptr;
  const DisplayID id = nextVirtualID_++;
  std::int32_t right = 0;
  // Places the new display to the right of the online ones: with one at x 0, 1920 wide, and one at
  // x 1920, 2560 wide, it stands at x 4480.
  for (const Display& d : displays_)
    if (onlineLocked(d)) right = std::max<std::int32_t>(right, d.bounds.x + static_cast<std::int32_t>(d.bounds.width));
  Display d;
  d.id = id;
  d.vendor = descriptor.vendorID;
  // Inactive and without a size until apply() gives it a mode.
  d.isActive = false;
  d.bounds = DisplayRect{right, 0, 0, 0};
  displays_.push_back(d);
  return std::make_unique<Output>(*this, id);
}

bool FakeDisplaySystem::applyLocked(DisplayID id, const VirtualDisplaySettings& settings) {
  if (refuseSettings_) return false;
  // Points become pixels: 1280 x 800 with hiDPI is a mode of 2560 x 1600.
  const std::int64_t factor = settings.hiDPI ? 2 : 1;
  const DisplayMode mode{settings.width * factor, settings.height * factor, settings.refreshRate};
  for (Display& d : displays_) {
    if (d.id != id) continue;
    // The first settings take effect at once whatever the delay. Later ones wait in pendingMode,
    // yet the call already returns true, so a caller must watch state() to see the change.
    if (!d.isActive || settingsDelay_ == Duration::zero()) {
      d.isActive = true;
      d.bounds.width = mode.pixelWidth;
      d.bounds.height = mode.pixelHeight;
      d.refreshRate = mode.refreshRate;
    } else {
      d.pendingMode.emplace(mode, clock_.now() + settingsDelay_);
    }
    return true;
  }
  return false;
}

}  // namespace tarnwick
