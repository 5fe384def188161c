#pragma once
// Where the host's synthetic input goes: the desktop's input system. Each
// post returns false when the event could not be made (it is then skipped).
// One sink is used from one thread at a time.

#include "Base/Clock.h"
#include "Platform/Input/InputEvents.h"

namespace tarnwick {

class InputEventSink {
 public:
  virtual ~InputEventSink() = default;

  virtual bool post(const MouseEvent& event) = 0;
  virtual bool post(const KeyEvent& event) = 0;
  virtual bool post(const TextEvent& event) = 0;
  virtual bool post(const ScrollEvent& event) = 0;
  virtual bool post(const ZoomEvent& event) = 0;

  // The desktop's double-click interval: two presses of one button closer
  // than this count as one double click.
  virtual Duration doubleClickInterval() const = 0;
};

}  // namespace tarnwick
