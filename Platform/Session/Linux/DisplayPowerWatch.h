#pragma once
// What the polling display-power backends share: a thread of its own that
// asks a probe every interval whether the screens sleep, and reports each
// change (never the state found first) to the observer on its queue.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Base/Clock.h"
#include "Platform/Session/DisplayPowerEvents.h"

namespace tarnwick {

class DisplayPowerWatch {
 public:
  enum class Screens { unknown, awake, asleep };
  // None ends the watch. An unknown state is no change, and the next known
  // one is taken as the first again.
  using Probe = std::function<std::optional<Screens>()>;

  explicit DisplayPowerWatch(Duration interval) : interval_(interval) {}
  // Stops the thread.
  ~DisplayPowerWatch();
  DisplayPowerWatch(const DisplayPowerWatch&) = delete;
  DisplayPowerWatch& operator=(const DisplayPowerWatch&) = delete;

  // Runs `setUp` on the thread, then polls the probe it returns (none: nothing to watch).
  void start(std::function<Probe()> setUp);
  void observe(SerialQueue& queue, DisplayPowerEvents::Observer observer);

 private:
  void run(const Probe& probe);

  const Duration interval_;
  std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;                  // guarded by mutex_
  std::shared_ptr<QueueAnchor> anchor_;    // guarded by mutex_
  DisplayPowerEvents::Observer observer_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace tarnwick
