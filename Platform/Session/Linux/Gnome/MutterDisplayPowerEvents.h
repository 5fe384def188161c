#pragma once
// The screens' power state on a GNOME session: mutter's DisplayConfig
// PowerSaveMode (0 on; standby, suspend and off are asleep), read every half
// second on a thread of this object with a session-bus connection of its
// own. While mutter does not answer (-1, or no mutter) nothing is reported,
// as on an X server without DPMS.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Base/Clock.h"
#include "Base/LogSink.h"
#include "Platform/Session/DisplayPowerEvents.h"

namespace tarnwick {

class MutterDisplayPowerEvents final : public DisplayPowerEvents {
 public:
  static constexpr Duration pollInterval = std::chrono::milliseconds(500);

  explicit MutterDisplayPowerEvents(LogSink& log);
  ~MutterDisplayPowerEvents() override;
  MutterDisplayPowerEvents(const MutterDisplayPowerEvents&) = delete;
  MutterDisplayPowerEvents& operator=(const MutterDisplayPowerEvents&) = delete;

  void observe(SerialQueue& queue, Observer observer) override;

 private:
  void watch();

  LogSink& log_;
  std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;                // guarded by mutex_
  std::shared_ptr<QueueAnchor> anchor_;  // guarded by mutex_
  Observer observer_;                    // guarded by mutex_
  std::thread watcher_;
};

}  // namespace tarnwick
