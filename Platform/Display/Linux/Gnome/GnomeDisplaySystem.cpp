/*
 * Answers display queries from a kept copy of mutter's layout and turns mirror and origin requests
 * into a new layout plus a set of capture mirrors. Queries go through readState, which refreshes
 * the copy under mutex_ when needed and then drops capture mirrors whose monitors are gone.
 * beginConfiguration gives a Configuration such a snapshot; the configure calls just record
 * requests, and complete works them out on a local copy, mirrors before origins. The layout goes
 * to mutter first, and the capture mirrors change once it is accepted, so a refusal leaves both as
 * they were.
 */
#include "Platform/Display/Linux/Gnome/GnomeDisplaySystem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "Platform/Display/Linux/Gnome/GnomeVirtualDisplay.h"
#include "Platform/Display/MirrorFit.h"
#include "Platform/Mutter/Linux/MutterBus.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"
#include "Platform/Mutter/Linux/MutterMirrors.h"

namespace tarnwick {

namespace {

// An id is a hash and cannot be turned back into a connector, so each monitor's connector is
// hashed and compared. The result points into `state` and lasts no longer than it.
const MutterMonitor* monitorWithID(const MutterDisplayState& state, DisplayID id) {
  for (const auto& monitor : state.monitors)
    if (displayIDForConnector(monitor.connector) == id) return &monitor;
  return nullptr;
}

// A logical monitor's size in the layout: its monitors' mode, turned by the
// transform, divided by the scale in the logical layout mode.
std::pair<std::int64_t, std::int64_t> layoutSize(const MutterDisplayState& state, const MutterLogicalMonitor& logical) {
  const MutterMonitor* monitor = logical.connectors.empty() ? nullptr : state.monitor(logical.connectors.front());
  const MutterMode* mode = monitor ? monitor->currentMode() : nullptr;
  // A size of zero lets rightEdge count a monitor without a mode as its x alone.
  if (!mode) return {0, 0};
  std::int64_t width = mode->width;
  std::int64_t height = mode->height;
  // Odd transforms are the quarter turns: 1920 × 1080 takes up 1080 × 1920 in the layout.
  if (logical.transform % 2 == 1) std::swap(width, height);
  // At scale 1.5 a 3840 × 2160 mode takes 2560 × 1440; fractions are cut off. The test for a
  // positive scale keeps the division from meeting zero.
  if (state.layoutMode == 1 && logical.scale > 0) {
    width = static_cast<std::int64_t>(width / logical.scale);
    height = static_cast<std::int64_t>(height / logical.scale);
  }
  return {width, height};
}

// True for a screen-cast monitor of whichever process made it, not just of this one; false for an
// unknown connector.
bool isOurs(const MutterDisplayState& state, const std::string& connector) {
  const MutterMonitor* m = state.monitor(connector);
  return m && m->isScreenCastMonitor();
}

// The monitor a mirror shows in a logical monitor of several: the monitors
// of other programs show our virtual monitor (the host's mirrors show the
// virtual display, as on X11); without one of ours, every monitor but the
// first shows the first.
std::string mirrorSource(const MutterDisplayState& state, const MutterLogicalMonitor& logical,
                         const std::string& connector) {
  // An empty result means the monitor mirrors nothing. With {A, ours} A gives ours and ours gives
  // nothing; with {A, B} B gives A and A gives nothing.
  if (logical.connectors.size() < 2 || isOurs(state, connector)) return {};
  auto ours = std::find_if(logical.connectors.begin(), logical.connectors.end(),
                           [&](const std::string& c) { return isOurs(state, c); });
  if (ours != logical.connectors.end()) return *ours;
  return logical.connectors.front() == connector ? std::string() : logical.connectors.front();
}

// The display a logical monitor stands for: its first monitor not of ours.
std::string shownMonitor(const MutterDisplayState& state, const MutterLogicalMonitor& logical) {
  for (const auto& c : logical.connectors)
    if (!isOurs(state, c)) return c;
  return logical.connectors.empty() ? std::string() : logical.connectors.front();
}

// Compares mode pixels, before scale and transform. A monitor without a current mode matches
// nothing, which sends a mirror of it to capture instead of a shared logical monitor.
bool sameModeSize(const MutterDisplayState& state, const std::string& a, const std::string& b) {
  const MutterMonitor* ma = state.monitor(a);
  const MutterMonitor* mb = state.monitor(b);
  const MutterMode* modeA = ma ? ma->currentMode() : nullptr;
  const MutterMode* modeB = mb ? mb->currentMode() : nullptr;
  return modeA && modeB && modeA->width == modeB->width && modeA->height == modeB->height;
}

}  // namespace

// One transaction over the snapshot taken when it began; arrangements made elsewhere since then
// are not seen. It refers to the system and must not outlive it.
class GnomeDisplaySystem::Configuration final : public DisplayConfiguration {
 public:
  Configuration(GnomeDisplaySystem& system, MutterDisplayState state) : system_(system), state_(std::move(state)) {}

  void configureMirror(DisplayID display, DisplayID source) override { mirrors_.emplace_back(display, source); }
  void configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) override {
    origins_.push_back({display, x, y});
  }
  int complete() override;

 private:
  struct Origin {
    DisplayID display;
    std::int32_t x;
    std::int32_t y;
  };
  GnomeDisplaySystem& system_;
  MutterDisplayState state_;
  std::vector<std::pair<DisplayID, DisplayID>> mirrors_;
  std::vector<Origin> origins_;
};

// Returns 0 or configurationRefused. Requests are worked out in the order they were made on
// `logical`, while state_ stays as read, for lookups and for the comparison that decides whether
// mutter is asked at all.
int GnomeDisplaySystem::Configuration::complete() {
  auto logical = state_.logicalMonitors;
  const MutterLogicalMonitor* primary = state_.primary();
  // Callers give origins relative to the main display, so its old place is saved before anything
  // moves.
  const std::int32_t mainX = primary ? primary->x : 0;
  const std::int32_t mainY = primary ? primary->y : 0;
  const std::string mainMonitor = primary ? shownMonitor(state_, *primary) : std::string();
  const auto connectorOf = [&](DisplayID id) {
    const MutterMonitor* m = monitorWithID(state_, id);
    // An unknown id becomes an empty connector, which the code below refuses.
    return m ? m->connector : std::string();
  };
  // The iterator holds until `logical` gains or loses an element, so look a monitor up again after
  // detach or standAlone.
  const auto holding = [&](const std::string& connector) {
    return std::find_if(logical.begin(), logical.end(), [&](const MutterLogicalMonitor& l) {
      return std::find(l.connectors.begin(), l.connectors.end(), connector) != l.connectors.end();
    });
  };
  const auto detach = [&](const std::string& connector) {
    auto from = holding(connector);
    if (from == logical.end()) return;
    std::erase(from->connectors, connector);
    // A logical monitor must not be left without monitors, so the last one to leave takes it
    // along.
    if (from->connectors.empty()) logical.erase(from);
  };
  const auto rightEdge = [&] {
    std::int32_t edge = 0;
    for (const auto& l : logical) edge = std::max(edge, static_cast<std::int32_t>(l.x + layoutSize(state_, l).first));
    return edge;
  };
  // A monitor sharing a logical monitor leaves it for one of its own, to the right of the others.
  const auto standAlone = [&](const std::string& connector) {
    auto at = holding(connector);
    // A monitor already on its own keeps its place, which makes ending a mirror twice harmless.
    if (at == logical.end() || at->connectors.size() < 2) return;
    detach(connector);
    MutterLogicalMonitor alone;
    // Taken after the detach; the old logical monitor still has a member and so still counts
    // towards the edge.
    alone.x = rightEdge();
    alone.y = mainY;
    alone.connectors = {connector};
    logical.push_back(alone);
  };
  // Mirrors of our virtual monitors by capture, as they stand after this configuration.
  std::map<std::string, std::string> captured = system_.mirrors_->all();
  for (const auto& [display, source] : mirrors_) {
    const std::string mirror = connectorOf(display);
    if (mirror.empty()) return configurationRefused;
    if (source == 0) {
      // The pair the display belongs to ends: our monitor shows itself again.
      if (isOurs(state_, mirror)) {
        // Covers both kinds of mirroring: the capture entry goes, and standAlone acts just when
        // the two shared a logical monitor.
        captured.erase(mirror);
        standAlone(mirror);
        continue;
      }
      // Entries are keyed by our monitor, so ending from the other side has to search by the
      // monitor shown.
      std::erase_if(captured, [&](const auto& entry) { return entry.second == mirror; });
      auto at = holding(mirror);
      if (at == logical.end()) continue;
      // A copy, because standAlone takes connectors out of the list this loop would be walking.
      const auto members = at->connectors;
      if (std::none_of(members.begin(), members.end(), [&](const std::string& c) { return isOurs(state_, c); })) {
        standAlone(mirror);  // two monitors of other programs part
        continue;
      }
      // Our monitors move out and the other one keeps the logical monitor, so the real display
      // does not jump.
      for (const auto& c : members)
        if (isOurs(state_, c)) standAlone(c);
      continue;
    }
    const std::string shown = connectorOf(source);
    if (shown.empty() || shown == mirror) return configurationRefused;
    // Equal answers mean both are ours or neither is, and then the direction of the request
    // decides who joins whom. For a mixed pair below, direction makes no difference.
    if (isOurs(state_, mirror) == isOurs(state_, shown)) {
      // Two monitors of other programs (or two of ours): the mirror joins its source.
      detach(mirror);
      // Looked up after the detach, which may have erased an element and shifted the rest.
      auto target = holding(shown);
      if (target == logical.end()) return configurationRefused;
      target->connectors.push_back(mirror);
      continue;
    }
    // Our virtual monitor and another: the other's picture goes to the device.
    const std::string ours = isOurs(state_, mirror) ? mirror : shown;
    const std::string other = ours == mirror ? shown : mirror;
    if (holding(other) == logical.end()) return configurationRefused;
    if (sameModeSize(state_, ours, other)) {
      // The pair may have been mirrored by capture before a mode change made the sizes equal; the
      // old entry would otherwise stay beside mutter's own mirroring.
      captured.erase(ours);
      detach(ours);
      // Still found after the detach: its logical monitor holds at least `other`. Ours goes to the
      // back, so a repeated request for a pair in that order gives the same list and counts as
      // unchanged.
      holding(other)->connectors.push_back(ours);
    } else {
      // The sizes may have been equal before and the two still share a logical monitor, which has
      // to end first.
      standAlone(ours);
      captured[ours] = other;
    }
  }
  for (const auto& origin : origins_) {
    auto at = holding(connectorOf(origin.display));
    if (at == logical.end()) return configurationRefused;
    // Moves the whole logical monitor, with whatever shares it. With the main display at 1280 in
    // the layout, an origin of 0 becomes 1280 and one of 1280 becomes 2560.
    at->x = origin.x + mainX;
    at->y = origin.y + mainY;
  }
  // The display placed at (0, 0) becomes the main one; otherwise the main
  // display stays main wherever its logical monitor went.
  if (!origins_.empty()) {
    // A main display that was not moved still stands at its old place and so stays primary.
    for (auto& l : logical) l.isPrimary = l.x == mainX && l.y == mainY;
  } else if (auto main = holding(mainMonitor); main != logical.end()) {
    // Found by connector, since joins and removals may have changed which element holds the main
    // monitor.
    for (auto& l : logical) l.isPrimary = &l == &*main;
  }
  // With no display left at the origin, the first one becomes primary so that the layout has one.
  if (std::none_of(logical.begin(), logical.end(), [](const auto& l) { return l.isPrimary; }) && !logical.empty())
    logical.front().isPrimary = true;
  // mutter wants the layout to start at (0, 0).
  std::int32_t minX = std::numeric_limits<std::int32_t>::max();
  std::int32_t minY = std::numeric_limits<std::int32_t>::max();
  // Negative origins are allowed above. A display put at -1280 beside a main one at 0 ends at 0
  // and 1280; state() subtracts the main display's place, so callers still read -1280.
  for (const auto& l : logical) {
    minX = std::min(minX, l.x);
    minY = std::min(minY, l.y);
  }
  for (auto& l : logical) {
    l.x -= minX;
    l.y -= minY;
  }
  // Scale and transform are not compared because nothing above changes them on an existing entry.
  // A mirror by capture between monitors that already stand alone ends here as unchanged, and
  // mutter is not asked.
  const auto unchanged = [&] {
    if (logical.size() != state_.logicalMonitors.size()) return false;
    for (std::size_t i = 0; i < logical.size(); ++i) {
      const auto& a = logical[i];
      const auto& b = state_.logicalMonitors[i];
      if (a.x != b.x || a.y != b.y || a.isPrimary != b.isPrimary || a.connectors != b.connectors) return false;
    }
    return true;
  };
  if (!unchanged()) {
    std::lock_guard guard(system_.mutex_);
    // A failed reopening in readState may have left no bus since this transaction began.
    if (!system_.bus_) return configurationRefused;
    std::string error;
    // Set whatever the outcome, so that the next query reads the layout from mutter and not from
    // kept_.
    system_.changed_ = true;
    if (!applyMonitorsConfig(*system_.bus_, state_, logical, error)) {
      system_.log_.write(LogSink::Level::error, "mutter refused the display arrangement: " + error);
      return configurationRefused;
    }
  }
  // Only the differences are applied: pairs no longer wanted are cleared, new or changed ones are
  // set, and a pair asked for again is neither logged nor set twice.
  const auto before = system_.mirrors_->all();
  for (const auto& [mirror, shown] : before)
    if (!captured.contains(mirror)) system_.mirrors_->clear(mirror);
  for (const auto& [mirror, shown] : captured) {
    if (auto was = before.find(mirror); was != before.end() && was->second == shown) continue;
    system_.log_.write(LogSink::Level::info, "mutter mirrors only monitors of one size: virtual display " +
                                                 std::to_string(displayIDForConnector(mirror)) + " shows display " +
                                                 std::to_string(displayIDForConnector(shown)) +
                                                 " scaled to its size and stays beside it in mutter's layout");
    system_.mirrors_->set(mirror, shown);
  }
  return 0;
}

// Without a table from the caller the object makes its own, and then no one else learns of its
// capture mirrors. An unreachable bus is logged, not fatal: readState tries again on each query.
GnomeDisplaySystem::GnomeDisplaySystem(LogSink& log, std::shared_ptr<MutterMirrors> mirrors)
    : log_(log), mirrors_(mirrors ? std::move(mirrors) : std::make_shared<MutterMirrors>()) {
  std::lock_guard guard(mutex_);
  if (!openBus()) log_.write(LogSink::Level::error, "GNOME displays: the session bus cannot be reached");
}

bool GnomeDisplaySystem::openBus() {
  bus_ = MutterBus::open();
  // Whatever was kept came over the old connection, so a new one forces a fresh read.
  changed_ = true;
  if (!bus_) return false;
  // The callback writes changed_ without locking, since bus_ is used with mutex_ held.
  bus_->watchSignal(mutterDisplayConfigPath, "org.gnome.Mutter.DisplayConfig", "MonitorsChanged",
                    [this](sd_bus_message*) { changed_ = true; });
  return true;
}

// Defined here because the header only declares MutterBus, and destroying bus_ needs the full
// type.
GnomeDisplaySystem::~GnomeDisplaySystem() = default;

// Gives a copy, so callers work on one consistent layout without the lock. Empty when the bus
// cannot be opened or the read failed; a failed read leaves kept_ empty and is tried again by the
// next call.
std::optional<MutterDisplayState> GnomeDisplaySystem::readState() {
  std::optional<MutterDisplayState> state;
  {
    std::lock_guard guard(mutex_);
    if ((!bus_ || !bus_->isOpen()) && !openBus()) return std::nullopt;
    bus_->poll();  // runs the MonitorsChanged watch for what has arrived
    const auto now = std::chrono::steady_clock::now();
    if (changed_ || !kept_ || now - keptAt_ >= keptStateAge) {
      // Cleared before reading: a change while the call waits is read next time.
      changed_ = false;
      kept_ = MutterDisplayState::read(*bus_);
      // The time from before the call, so a slow answer counts as older, not newer.
      keptAt_ = now;
    }
    state = kept_;
  }
  // A mirror whose virtual monitor went, or whose source no longer shows, ends.
  if (state)
    for (const auto& [mirror, source] : mirrors_->all())
      if (!state->monitor(mirror) || !state->logicalMonitorOf(source)) mirrors_->clear(mirror);
  return state;
}

std::vector<DisplayID> GnomeDisplaySystem::onlineDisplays() {
  // Includes monitors without a logical monitor: online here, but not active in state(). An
  // unreachable mutter gives an empty list.
  std::vector<DisplayID> ids;
  if (auto state = readState())
    for (const auto& monitor : state->monitors) ids.push_back(displayIDForConnector(monitor.connector));
  return ids;
}

DisplayID GnomeDisplaySystem::mainDisplay() {
  auto state = readState();
  if (!state) return 0;
  const MutterLogicalMonitor* primary = state->primary();
  if (!primary || primary->connectors.empty()) return 0;
  // When our monitor shares the primary logical monitor, the other one is reported, so mirroring
  // does not change the main display's id.
  return displayIDForConnector(shownMonitor(*state, *primary));
}

std::optional<DisplayState> GnomeDisplaySystem::state(DisplayID display) {
  auto state = readState();
  if (!state) return std::nullopt;
  const MutterMonitor* monitor = monitorWithID(*state, display);
  if (!monitor) return std::nullopt;
  DisplayState s;
  s.isOnline = true;
  s.isBuiltin = monitor->isBuiltin;
  s.vendor = monitor->isScreenCastMonitor() ? virtualDisplayVendor : 0;
  const MutterMode* mode = monitor->currentMode();
  if (mode) s.mode = DisplayMode{mode->width, mode->height, mode->refreshRate};
  const MutterLogicalMonitor* logical = state->logicalMonitorOf(monitor->connector);
  // A monitor that is connected but not part of the layout has no place, so it stays inactive,
  // with its mode filled in if it has one.
  if (!logical) return s;
  s.isActive = true;
  const std::string source = mirrorSource(*state, *logical, monitor->connector);
  s.mirrors = source.empty() ? 0 : displayIDForConnector(source);
  // Capture mirrors are stored as ours showing the other, but reported the other way round, to
  // match what mirrorSource gives for a shared logical monitor.
  if (auto mirror = mirrors_->mirrorOf(monitor->connector)) s.mirrors = displayIDForConnector(*mirror);
  const MutterLogicalMonitor* primary = state->primary();
  const std::int32_t mainX = primary ? primary->x : 0;
  const std::int32_t mainY = primary ? primary->y : 0;
  const auto [width, height] = layoutSize(*state, *logical);
  s.rootBounds = DisplayRect{logical->x, logical->y, width, height};
  // A virtual monitor that shows another by capture covers that one's place.
  if (auto shown = mirrors_->sourceOf(monitor->connector); shown && mode) {
    const MutterLogicalMonitor* sourceLogical = state->logicalMonitorOf(*shown);
    const MutterMonitor* sourceMonitor = state->monitor(*shown);
    const MutterMode* sourceMode = sourceMonitor ? sourceMonitor->currentMode() : nullptr;
    if (sourceLogical && sourceMode) {
      // The source's place widened by the bars of its picture fitted in.
      const auto [sourceWidth, sourceHeight] = layoutSize(*state, *sourceLogical);
      const DisplayRect sourceArea{sourceLogical->x, sourceLogical->y, sourceWidth, sourceHeight};
      // For a 2560 × 1080 device showing 1920 × 1080 at (0, 0), the bars add 320 on each side: x
      // -320, width 2560.
      s.rootBounds =
          MirrorFit::coveredArea(sourceArea, sourceMode->width, sourceMode->height, mode->width, mode->height);
      s.shownRootBounds = sourceArea;
    }
  }
  // rootBounds are in mutter's layout, which starts at (0, 0); bounds put the main display there
  // instead.
  s.bounds = DisplayRect{s.rootBounds.x - mainX, s.rootBounds.y - mainY, s.rootBounds.width, s.rootBounds.height};
  return s;
}

std::unique_ptr<DisplayConfiguration> GnomeDisplaySystem::beginConfiguration() {
  auto state = readState();
  if (!state) return nullptr;
  return std::make_unique<Configuration>(*this, std::move(*state));
}

std::unique_ptr<VirtualDisplayOutput> GnomeDisplaySystem::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  const auto width = static_cast<std::int32_t>(descriptor.maxPixelsWide);
  const auto height = static_cast<std::int32_t>(descriptor.maxPixelsHigh);
  // Refuses zero, and a size too large for 32 bits that turned negative.
  if (width <= 0 || height <= 0) return nullptr;
  return GnomeVirtualDisplay::make(log_, width, height, 60);
}

}  // namespace tarnwick
