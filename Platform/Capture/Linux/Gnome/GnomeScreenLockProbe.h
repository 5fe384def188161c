#pragma once
// The screen-lock state on a GNOME session: GNOME Shell's screen shield as
// org.gnome.ScreenSaver reports it (GetActive) on the session bus; where no
// one serves that, logind's LockedHint as on X11.

#include <memory>
#include <mutex>

#include "Platform/Capture/Linux/LogindScreenLockProbe.h"
#include "Platform/Capture/ScreenLockProbe.h"

namespace tarnwick {

class MutterBus;

class GnomeScreenLockProbe final : public ScreenLockProbe {
 public:
  GnomeScreenLockProbe();
  ~GnomeScreenLockProbe() override;
  bool screenIsLocked() override;

 private:
  std::mutex mutex_;
  std::unique_ptr<MutterBus> bus_;  // guarded by mutex_
  LogindScreenLockProbe logind_;
};

}  // namespace tarnwick
