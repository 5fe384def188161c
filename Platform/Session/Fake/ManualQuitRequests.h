#pragma once
// Quit requests that a test makes with requestQuit().

#include <memory>
#include <mutex>

#include "Platform/Session/QuitRequests.h"

namespace tarnwick {

class ManualQuitRequests final : public QuitRequests {
 public:
  void observe(SerialQueue& queue, std::function<void()> quitRequested) override {
    std::lock_guard lock(mutex_);
    anchor_ = queue.anchor();
    quitRequested_ = std::move(quitRequested);
  }

  // Posts one request to the observer's queue, as a signal would.
  void requestQuit() {
    std::lock_guard lock(mutex_);
    if (anchor_ && quitRequested_) anchor_->post([callback = quitRequested_] { callback(); });
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<QueueAnchor> anchor_;
  std::function<void()> quitRequested_;
};

}  // namespace tarnwick
