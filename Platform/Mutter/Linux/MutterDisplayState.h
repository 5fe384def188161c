#pragma once
// mutter's display configuration as org.gnome.Mutter.DisplayConfig reports
// it (GetCurrentState) and takes it (ApplyMonitorsConfig): monitors by
// connector with their modes, and logical monitors (a place in the layout,
// the primary flag, and the monitors showing it; more than one is mirroring).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class MutterBus;

struct MutterMode {
  std::string id;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double refreshRate = 0;
  bool isCurrent = false;
  bool isPreferred = false;
};

struct MutterMonitor {
  std::string connector;
  std::string vendor;
  std::string product;
  std::string serial;
  std::vector<MutterMode> modes;
  bool isBuiltin = false;
  const MutterMode* currentMode() const;
  // A virtual monitor a screen cast's RecordVirtual stream made.
  bool isScreenCastMonitor() const;
};

struct MutterLogicalMonitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double scale = 1;
  std::uint32_t transform = 0;
  bool isPrimary = false;
  std::vector<std::string> connectors;
};

struct MutterDisplayState {
  std::uint32_t serial = 0;
  std::vector<MutterMonitor> monitors;
  std::vector<MutterLogicalMonitor> logicalMonitors;
  std::uint32_t layoutMode = 1;  // 1 logical, 2 physical

  // None when mutter does not answer.
  static std::optional<MutterDisplayState> read(MutterBus& bus);
  const MutterMonitor* monitor(const std::string& connector) const;
  const MutterLogicalMonitor* logicalMonitorOf(const std::string& connector) const;
  const MutterLogicalMonitor* primary() const;
};

// Applies `logicalMonitors` for this login session only (mutter's
// "temporary" method), each monitor in its current mode. False with mutter's
// reason in `error` when it refuses; nothing changes then.
bool applyMonitorsConfig(MutterBus& bus, const MutterDisplayState& state,
                         const std::vector<MutterLogicalMonitor>& logicalMonitors, std::string& error);

// The display id of a monitor: a hash of its connector name, never 0, so the
// same monitor has the same id in every process of the session.
std::uint32_t displayIDForConnector(const std::string& connector);

inline constexpr const char* mutterDisplayConfigService = "org.gnome.Mutter.DisplayConfig";
inline constexpr const char* mutterDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";

}  // namespace tarnwick
