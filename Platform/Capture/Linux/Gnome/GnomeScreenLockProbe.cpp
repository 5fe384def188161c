#include "Platform/Capture/Linux/Gnome/GnomeScreenLockProbe.h"

#include "Platform/Mutter/Linux/MutterBus.h"

namespace tarnwick {

GnomeScreenLockProbe::GnomeScreenLockProbe() = default;
GnomeScreenLockProbe::~GnomeScreenLockProbe() = default;

bool GnomeScreenLockProbe::screenIsLocked() {
  int active = 0;
  bool answered = false;
  {
    std::lock_guard guard(mutex_);
    if (!bus_ || !bus_->isOpen()) bus_ = MutterBus::open();
    answered =
        bus_ && bus_->call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "GetActive",
                           nullptr, [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "b", &active); });
  }
  return answered ? active != 0 : logind_.screenIsLocked();
}

}  // namespace tarnwick
