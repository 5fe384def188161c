#pragma once
// Requests from outside the program's own menu to quit (the session ending,
// a service manager, Ctrl-C), so they take the same path as the menu's Quit.

#include <functional>

#include "Base/SerialQueue.h"

namespace tarnwick {

class QuitRequests {
 public:
  virtual ~QuitRequests() = default;

  // From now on `quitRequested` runs on `queue` for every request; a later
  // call replaces the observer. Requests made before the first call are
  // dropped; nothing runs once the queue is gone.
  virtual void observe(SerialQueue& queue, std::function<void()> quitRequested) = 0;
};

}  // namespace tarnwick
