/*
 * Keeps the latest observer and its queue's anchor under one mutex, so a test may trigger changes
 * from another thread; before observe() a trigger does nothing.
 */
#pragma once
// Display sleep and wake that a test makes with sleep() and wake().

#include <memory>
#include <mutex>

#include "Platform/Session/DisplayPowerEvents.h"

namespace tarnwick {

class ManualDisplayPowerEvents final : public DisplayPowerEvents {
 public:
  void observe(SerialQueue& queue, Observer observer) override {
    std::lock_guard lock(mutex_);
    anchor_ = queue.anchor();
    observer_ = std::move(observer);
  }

  void sleep() { post(&Observer::screensDidSleep); }
  void wake() { post(&Observer::screensDidWake); }

 private:
  // `which` selects the callback, and an empty one is skipped. The posted task owns a copy, so
  // replacing the observer later doesn't affect it.
  void post(std::function<void()> Observer::*which) {
    std::lock_guard lock(mutex_);
    if (anchor_ && observer_.*which) anchor_->post([callback = observer_.*which] { callback(); });
  }

  std::mutex mutex_;
  std::shared_ptr<QueueAnchor> anchor_;
  Observer observer_;
};

}  // namespace tarnwick
