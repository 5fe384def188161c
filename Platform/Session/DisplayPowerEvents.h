#pragma once
// The screens going to sleep (power saving blanked them) and waking again.

#include <functional>

#include "Base/SerialQueue.h"

namespace tarnwick {

class DisplayPowerEvents {
 public:
  struct Observer {
    std::function<void()> screensDidSleep;
    std::function<void()> screensDidWake;
  };

  virtual ~DisplayPowerEvents() = default;

  // From now on each change of the screens' power state runs the matching
  // callback on `queue`; a later call replaces the observer. The state found
  // when observing starts is not reported; nothing runs once the queue is gone.
  virtual void observe(SerialQueue& queue, Observer observer) = 0;
};

}  // namespace tarnwick
