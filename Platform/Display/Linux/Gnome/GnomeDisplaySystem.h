#pragma once
// The display system of a GNOME Wayland session, through mutter's
// org.gnome.Mutter.DisplayConfig: a display is a monitor (its id a hash of
// the connector), its place that of its logical monitor, the main display
// the primary logical monitor. A virtual display is a RecordVirtual screen
// cast whose PipeWire stream this object consumes at exactly the requested
// pixel size and rate, which is what sizes mutter's virtual monitor; it
// lasts as long as the GnomeVirtualDisplay that holds the connection.
// Mirroring puts the mirror into its source's logical monitor, which mutter
// allows only for monitors of the same size.

#include <memory>
#include <mutex>

#include "Base/LogSink.h"
#include "Platform/Display/DisplaySystem.h"

namespace tarnwick {

class MutterBus;
struct MutterDisplayState;

class GnomeDisplaySystem final : public DisplaySystem {
 public:
  // Status of a configuration mutter refused, or that named an unknown display.
  static constexpr int configurationRefused = 1;

  explicit GnomeDisplaySystem(LogSink& log);
  ~GnomeDisplaySystem() override;

  std::vector<DisplayID> onlineDisplays() override;
  DisplayID mainDisplay() override;
  std::optional<DisplayState> state(DisplayID display) override;
  std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
  std::unique_ptr<VirtualDisplayOutput> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
  // mutter ends a screen cast's monitor with the connection that made it:
  // none is ever left behind.
  int removeStaleVirtualDisplays() override { return 0; }

  class Configuration;

 private:
  std::optional<MutterDisplayState> readState();

  LogSink& log_;
  std::mutex mutex_;
  std::unique_ptr<MutterBus> bus_;  // guarded by mutex_
};

}  // namespace tarnwick
