#pragma once
// The screen-lock state as logind keeps it: the LockedHint of this
// process's login session ($XDG_SESSION_ID, else the caller's own session),
// which screen lockers set. Asked anew on every call over the system bus.

#include "Platform/Capture/ScreenLockProbe.h"

namespace tarnwick {

class LogindScreenLockProbe final : public ScreenLockProbe {
 public:
  bool screenIsLocked() override;
};

}  // namespace tarnwick
