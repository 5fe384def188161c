#pragma once
// The display system of a GNOME Wayland session, through mutter's
// org.gnome.Mutter.DisplayConfig: a display is a monitor (its id a hash of
// the connector), its place that of its logical monitor, the main display
// the primary logical monitor. A virtual display is a RecordVirtual screen
// cast whose PipeWire stream this object consumes at exactly the requested
// pixel size and rate, which is what sizes mutter's virtual monitor; it
// lasts as long as the GnomeVirtualDisplay that holds the connection.
// Mirroring our virtual monitor and another monitor of the same size puts
// both into one logical monitor (mutter's own mirroring); for another size,
// which mutter refuses, the virtual monitor stays where it stands and shows
// the other monitor through capture (MutterMirrors, shared with the capture).
// Either way the other monitor reports that it mirrors the virtual display.

#include <chrono>
#include <memory>
#include <mutex>

#include "Base/LogSink.h"
#include "Platform/Display/DisplaySystem.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"

namespace tarnwick {

class MutterBus;
class MutterMirrors;

class GnomeDisplaySystem final : public DisplaySystem {
 public:
  // Status of a configuration mutter refused, or that named an unknown display.
  static constexpr int configurationRefused = 1;

  // `mirrors` is shared with the screen capture of the same process.
  explicit GnomeDisplaySystem(LogSink& log, std::shared_ptr<MutterMirrors> mirrors = nullptr);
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
  bool openBus();  // with mutex_ held

  // The displays are read for every cursor update and touch: mutter's state
  // is kept until its MonitorsChanged signal, an arrangement of ours, or
  // this age, so that most reads ask nothing of mutter.
  static constexpr std::chrono::seconds keptStateAge{1};

  LogSink& log_;
  std::shared_ptr<MutterMirrors> mirrors_;
  std::mutex mutex_;
  std::unique_ptr<MutterBus> bus_;                // guarded by mutex_
  std::optional<MutterDisplayState> kept_;        // guarded by mutex_
  std::chrono::steady_clock::time_point keptAt_;  // guarded by mutex_
  bool changed_ = true;                           // guarded by mutex_
};

}  // namespace tarnwick
