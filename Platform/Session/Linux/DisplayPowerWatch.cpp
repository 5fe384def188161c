#include "Platform/Session/Linux/DisplayPowerWatch.h"

namespace tarnwick {

DisplayPowerWatch::~DisplayPowerWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DisplayPowerWatch::start(std::function<Probe()> setUp) {
  thread_ = std::thread([this, setUp = std::move(setUp)] {
    if (const Probe probe = setUp()) run(probe);
  });
}

void DisplayPowerWatch::observe(SerialQueue& queue, DisplayPowerEvents::Observer observer) {
  std::lock_guard lock(mutex_);
  anchor_ = queue.anchor();
  observer_ = std::move(observer);
}

void DisplayPowerWatch::run(const Probe& probe) {
  auto first = probe();
  if (!first) return;
  Screens known = *first;
  std::unique_lock lock(mutex_);
  while (!stopRequested_.wait_for(lock, interval_, [this] { return stopping_; })) {
    lock.unlock();
    const auto now = probe();
    lock.lock();
    if (!now) return;
    if (*now == known) continue;
    const bool changed = known != Screens::unknown && *now != Screens::unknown;
    known = *now;
    if (!changed || !anchor_) continue;
    const auto& callback = known == Screens::asleep ? observer_.screensDidSleep : observer_.screensDidWake;
    if (callback) anchor_->post([callback] { callback(); });
  }
}

}  // namespace tarnwick
