#pragma once
// Whether the desktop's screen is locked: capture finds no display while it
// is, and the user is told to unlock it rather than that the display sleeps.

namespace tarnwick {

class ScreenLockProbe {
 public:
  virtual ~ScreenLockProbe() = default;
  // False when it cannot be told.
  virtual bool screenIsLocked() = 0;
};

}  // namespace tarnwick
