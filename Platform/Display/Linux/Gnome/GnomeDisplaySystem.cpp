#include "Platform/Display/Linux/Gnome/GnomeDisplaySystem.h"

#include <algorithm>
#include <limits>

#include "Platform/Display/Linux/Gnome/GnomeVirtualDisplay.h"
#include "Platform/Mutter/Linux/MutterBus.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"

namespace tarnwick {

namespace {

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
  if (!mode) return {0, 0};
  std::int64_t width = mode->width;
  std::int64_t height = mode->height;
  if (logical.transform % 2 == 1) std::swap(width, height);
  if (state.layoutMode == 1 && logical.scale > 0) {
    width = static_cast<std::int64_t>(width / logical.scale);
    height = static_cast<std::int64_t>(height / logical.scale);
  }
  return {width, height};
}

// The monitor a mirror shows: in a logical monitor of several, every one
// but the first shows the first, except that our own virtual monitors
// always mirror one that is not.
std::string mirrorSource(const MutterDisplayState& state, const MutterLogicalMonitor& logical,
                         const std::string& connector) {
  if (logical.connectors.size() < 2) return {};
  const auto isOurs = [&](const std::string& c) {
    const MutterMonitor* m = state.monitor(c);
    return m && m->isScreenCastMonitor();
  };
  auto source = std::find_if(logical.connectors.begin(), logical.connectors.end(),
                             [&](const std::string& c) { return !isOurs(c); });
  if (source == logical.connectors.end()) source = logical.connectors.begin();
  return *source == connector ? std::string() : *source;
}

}  // namespace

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

int GnomeDisplaySystem::Configuration::complete() {
  auto logical = state_.logicalMonitors;
  const MutterLogicalMonitor* primary = state_.primary();
  const std::int32_t mainX = primary ? primary->x : 0;
  const std::int32_t mainY = primary ? primary->y : 0;
  const auto connectorOf = [&](DisplayID id) {
    const MutterMonitor* m = monitorWithID(state_, id);
    return m ? m->connector : std::string();
  };
  const auto holding = [&](const std::string& connector) {
    return std::find_if(logical.begin(), logical.end(), [&](const MutterLogicalMonitor& l) {
      return std::find(l.connectors.begin(), l.connectors.end(), connector) != l.connectors.end();
    });
  };
  const auto detach = [&](const std::string& connector) {
    auto from = holding(connector);
    if (from == logical.end()) return;
    std::erase(from->connectors, connector);
    if (from->connectors.empty()) logical.erase(from);
  };
  const auto rightEdge = [&] {
    std::int32_t edge = 0;
    for (const auto& l : logical) edge = std::max(edge, static_cast<std::int32_t>(l.x + layoutSize(state_, l).first));
    return edge;
  };
  for (const auto& [display, source] : mirrors_) {
    const std::string mirror = connectorOf(display);
    if (mirror.empty()) return configurationRefused;
    if (source == 0) {
      auto at = holding(mirror);
      if (at != logical.end() && at->connectors.size() < 2) continue;
      detach(mirror);
      MutterLogicalMonitor alone;
      alone.x = rightEdge();
      alone.y = mainY;
      alone.connectors = {mirror};
      logical.push_back(alone);
      continue;
    }
    const std::string shown = connectorOf(source);
    if (shown.empty() || shown == mirror) return configurationRefused;
    detach(mirror);
    auto target = holding(shown);
    if (target == logical.end()) return configurationRefused;
    target->connectors.push_back(mirror);
  }
  for (const auto& origin : origins_) {
    auto at = holding(connectorOf(origin.display));
    if (at == logical.end()) return configurationRefused;
    at->x = origin.x + mainX;
    at->y = origin.y + mainY;
  }
  // The display placed at (0, 0) becomes the main one; mutter wants the
  // layout to start at (0, 0).
  if (!origins_.empty()) {
    for (auto& l : logical) l.isPrimary = l.x == mainX && l.y == mainY;
    if (std::none_of(logical.begin(), logical.end(), [](const auto& l) { return l.isPrimary; }) && !logical.empty())
      logical.front().isPrimary = true;
  }
  std::int32_t minX = std::numeric_limits<std::int32_t>::max();
  std::int32_t minY = std::numeric_limits<std::int32_t>::max();
  for (const auto& l : logical) {
    minX = std::min(minX, l.x);
    minY = std::min(minY, l.y);
  }
  for (auto& l : logical) {
    l.x -= minX;
    l.y -= minY;
  }
  std::lock_guard guard(system_.mutex_);
  if (!system_.bus_) return configurationRefused;
  std::string error;
  if (!applyMonitorsConfig(*system_.bus_, state_, logical, error)) {
    system_.log_.write(LogSink::Level::error, "mutter refused the display arrangement: " + error);
    return configurationRefused;
  }
  return 0;
}

GnomeDisplaySystem::GnomeDisplaySystem(LogSink& log) : log_(log), bus_(MutterBus::open()) {
  if (!bus_) log_.write(LogSink::Level::error, "GNOME displays: the session bus cannot be reached");
}

GnomeDisplaySystem::~GnomeDisplaySystem() = default;

std::optional<MutterDisplayState> GnomeDisplaySystem::readState() {
  std::lock_guard guard(mutex_);
  if (!bus_ || !bus_->isOpen()) bus_ = MutterBus::open();
  if (!bus_) return std::nullopt;
  return MutterDisplayState::read(*bus_);
}

std::vector<DisplayID> GnomeDisplaySystem::onlineDisplays() {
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
  const std::string source = mirrorSource(*state, *primary, "");
  return displayIDForConnector(source.empty() ? primary->connectors.front() : source);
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
  if (const MutterMode* mode = monitor->currentMode())
    s.mode = DisplayMode{mode->width, mode->height, mode->refreshRate};
  const MutterLogicalMonitor* logical = state->logicalMonitorOf(monitor->connector);
  if (!logical) return s;
  s.isActive = true;
  const std::string source = mirrorSource(*state, *logical, monitor->connector);
  s.mirrors = source.empty() ? 0 : displayIDForConnector(source);
  const MutterLogicalMonitor* primary = state->primary();
  const auto [width, height] = layoutSize(*state, *logical);
  s.rootBounds = DisplayRect{logical->x, logical->y, width, height};
  s.bounds =
      DisplayRect{logical->x - (primary ? primary->x : 0), logical->y - (primary ? primary->y : 0), width, height};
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
  if (width <= 0 || height <= 0) return nullptr;
  return GnomeVirtualDisplay::make(log_, width, height, 60);
}

}  // namespace tarnwick
