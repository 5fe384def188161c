#include "Platform/Session/Linux/Gnome/MutterDisplayPowerEvents.h"

#include <memory>

#include "Platform/Mutter/Linux/MutterBus.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"

namespace tarnwick {

namespace {

using Screens = DisplayPowerWatch::Screens;

// Whether mutter has the screens in power saving.
Screens screens(MutterBus& bus) {
  std::int32_t mode = -1;
  const bool read =
      bus.property(mutterDisplayConfigService, mutterDisplayConfigPath, "org.gnome.Mutter.DisplayConfig",
                   "PowerSaveMode", "i", [&](sd_bus_message* m) { return sd_bus_message_read(m, "i", &mode); });
  if (!read || mode < 0) return Screens::unknown;
  return mode == 0 ? Screens::awake : Screens::asleep;
}

}  // namespace

MutterDisplayPowerEvents::MutterDisplayPowerEvents(LogSink& log) : log_(log) {
  watch_.start([this]() -> DisplayPowerWatch::Probe {
    return [this, bus = std::shared_ptr<MutterBus>(MutterBus::open()),
            toldUnknown = false]() mutable -> std::optional<Screens> {
      if (!bus || !bus->isOpen()) bus = MutterBus::open();
      const Screens now = bus ? screens(*bus) : Screens::unknown;
      if (now == Screens::unknown && !toldUnknown)
        log_.write(LogSink::Level::error,
                   "Display sleep and wake aren't followed: mutter does not tell its power saving");
      toldUnknown = now == Screens::unknown;
      return now;
    };
  });
}

MutterDisplayPowerEvents::~MutterDisplayPowerEvents() = default;

}  // namespace tarnwick
