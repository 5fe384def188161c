#include "Base/SerialQueue.h"

#include <mutex>

namespace tarnwick {

bool QueueAnchor::post(UniqueFunction<void()> task) {
  {
    std::shared_lock lock(mutex_);
    if (queue_) {
      queue_->post(std::move(task));
      return true;
    }
  }
  // Destroyed outside the lock: a task's destructor may post through this anchor.
  task = nullptr;
  return false;
}

void QueueAnchor::retire() {
  std::unique_lock lock(mutex_);
  queue_ = nullptr;
}

}  // namespace tarnwick
