#include "Platform/Mutter/Linux/MutterDisplayState.h"

#include <cerrno>

#include "Platform/Mutter/Linux/MutterBus.h"

namespace tarnwick {

namespace {

// Reads an a{sv} the message is positioned on, giving each key to `entry`,
// which reads or skips the variant.
template <typename Entry>
int readDictionary(sd_bus_message* m, Entry entry) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if ((r = entry(std::string(key))) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int readBooleanVariant(sd_bus_message* m, bool& value) {
  int raw = 0;
  const int r = sd_bus_message_read(m, "v", "b", &raw);
  value = raw != 0;
  return r;
}

int readMode(sd_bus_message* m, MutterMode& mode) {
  const char* id = nullptr;
  double preferredScale = 0;
  int r = sd_bus_message_read(m, "siidd", &id, &mode.width, &mode.height, &mode.refreshRate, &preferredScale);
  if (r < 0) return r;
  mode.id = id;
  if ((r = skipValue(m)) < 0) return r;  // supported scales
  return readDictionary(m, [&](const std::string& key) {
    if (key == "is-current") return readBooleanVariant(m, mode.isCurrent);
    if (key == "is-preferred") return readBooleanVariant(m, mode.isPreferred);
    return skipValue(m);
  });
}

int readMonitorNames(sd_bus_message* m, std::string* connector, std::string* vendor, std::string* product,
                     std::string* serial) {
  const char* c = nullptr;
  const char* v = nullptr;
  const char* p = nullptr;
  const char* s = nullptr;
  const int r = sd_bus_message_read(m, "(ssss)", &c, &v, &p, &s);
  if (r < 0) return r;
  *connector = c;
  if (vendor) *vendor = v;
  if (product) *product = p;
  if (serial) *serial = s;
  return r;
}

int readMonitor(sd_bus_message* m, MutterMonitor& monitor) {
  int r = readMonitorNames(m, &monitor.connector, &monitor.vendor, &monitor.product, &monitor.serial);
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
    MutterMode mode;
    if ((r = readMode(m, mode)) < 0) return r;
    monitor.modes.push_back(std::move(mode));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return readDictionary(m, [&](const std::string& key) {
    if (key == "is-builtin") return readBooleanVariant(m, monitor.isBuiltin);
    return skipValue(m);
  });
}

int readLogicalMonitor(sd_bus_message* m, MutterLogicalMonitor& logical) {
  int primary = 0;
  int r = sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale, &logical.transform, &primary);
  if (r < 0) return r;
  logical.isPrimary = primary != 0;
  if ((r = sd_bus_message_enter_container(m, 'a', "(ssss)")) < 0) return r;
  std::string connector;
  while ((r = sd_bus_message_at_end(m, 0)) == 0) {
    if ((r = readMonitorNames(m, &connector, nullptr, nullptr, nullptr)) < 0) return r;
    logical.connectors.push_back(connector);
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return skipValue(m);  // properties
}

int readState(sd_bus_message* m, MutterDisplayState& state) {
  int r = sd_bus_message_read(m, "u", &state.serial);
  if (r < 0 || (r = sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
    MutterMonitor monitor;
    if ((r = readMonitor(m, monitor)) < 0) return r;
    state.monitors.push_back(std::move(monitor));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
    MutterLogicalMonitor logical;
    if ((r = readLogicalMonitor(m, logical)) < 0) return r;
    state.logicalMonitors.push_back(std::move(logical));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  return readDictionary(m, [&](const std::string& key) {
    if (key == "layout-mode") return sd_bus_message_read(m, "v", "u", &state.layoutMode);
    return skipValue(m);
  });
}

}  // namespace

const MutterMode* MutterMonitor::currentMode() const {
  for (const auto& mode : modes)
    if (mode.isCurrent) return &mode;
  return nullptr;
}

bool MutterMonitor::isScreenCastMonitor() const {
  // mutter names the monitors of RecordVirtual streams so; the monitors of
  // its --virtual-monitor option are "MetaVirtualMonitor".
  return vendor == "MetaVendor" && product == "Virtual remote monitor";
}

std::optional<MutterDisplayState> MutterDisplayState::read(MutterBus& bus) {
  MutterDisplayState state;
  if (!bus.call(mutterDisplayConfigService, mutterDisplayConfigPath, "org.gnome.Mutter.DisplayConfig",
                "GetCurrentState", nullptr, [&](sd_bus_message* reply) { return readState(reply, state); }))
    return std::nullopt;
  return state;
}

const MutterMonitor* MutterDisplayState::monitor(const std::string& connector) const {
  for (const auto& m : monitors)
    if (m.connector == connector) return &m;
  return nullptr;
}

const MutterLogicalMonitor* MutterDisplayState::logicalMonitorOf(const std::string& connector) const {
  for (const auto& logical : logicalMonitors)
    for (const auto& c : logical.connectors)
      if (c == connector) return &logical;
  return nullptr;
}

const MutterLogicalMonitor* MutterDisplayState::primary() const {
  for (const auto& logical : logicalMonitors)
    if (logical.isPrimary) return &logical;
  return logicalMonitors.empty() ? nullptr : &logicalMonitors.front();
}

bool applyMonitorsConfig(MutterBus& bus, const MutterDisplayState& state,
                         const std::vector<MutterLogicalMonitor>& logicalMonitors, std::string& error) {
  constexpr std::uint32_t temporary = 1;
  const auto append = [&](sd_bus_message* m) {
    int r = sd_bus_message_append(m, "uu", state.serial, temporary);
    if (r < 0 || (r = sd_bus_message_open_container(m, 'a', "(iiduba(ssa{sv}))")) < 0) return r;
    for (const auto& logical : logicalMonitors) {
      if ((r = sd_bus_message_open_container(m, 'r', "iiduba(ssa{sv})")) < 0) return r;
      if ((r = sd_bus_message_append(m, "iidub", logical.x, logical.y, logical.scale, logical.transform,
                                     static_cast<int>(logical.isPrimary))) < 0)
        return r;
      if ((r = sd_bus_message_open_container(m, 'a', "(ssa{sv})")) < 0) return r;
      for (const auto& connector : logical.connectors) {
        const MutterMonitor* monitor = state.monitor(connector);
        const MutterMode* mode = monitor ? monitor->currentMode() : nullptr;
        if (!mode) return -EINVAL;  // a monitor without a mode cannot be placed
        if ((r = sd_bus_message_append(m, "(ssa{sv})", connector.c_str(), mode->id.c_str(), 0)) < 0) return r;
      }
      if ((r = sd_bus_message_close_container(m)) < 0 || (r = sd_bus_message_close_container(m)) < 0) return r;
    }
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    return sd_bus_message_append(m, "a{sv}", 0);
  };
  return bus.call(mutterDisplayConfigService, mutterDisplayConfigPath, "org.gnome.Mutter.DisplayConfig",
                  "ApplyMonitorsConfig", append, nullptr, &error);
}

std::uint32_t displayIDForConnector(const std::string& connector) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : connector) hash = (hash ^ c) * 16777619u;
  return hash == 0 ? 1 : hash;
}

}  // namespace tarnwick
