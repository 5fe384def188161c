#pragma once
// The screens' power state on a GNOME session: mutter's DisplayConfig
// PowerSaveMode (0 on; standby, suspend and off are asleep), read every half
// second on a thread of this object with a session-bus connection of its
// own. While mutter does not answer (-1, or no mutter) nothing is reported,
// as on an X server without DPMS.

#include "Base/Clock.h"
#include "Base/LogSink.h"
#include "Platform/Session/DisplayPowerEvents.h"
#include "Platform/Session/Linux/DisplayPowerWatch.h"

namespace tarnwick {

class MutterDisplayPowerEvents final : public DisplayPowerEvents {
 public:
  static constexpr Duration pollInterval = std::chrono::milliseconds(500);

  explicit MutterDisplayPowerEvents(LogSink& log);
  ~MutterDisplayPowerEvents() override;
  MutterDisplayPowerEvents(const MutterDisplayPowerEvents&) = delete;
  MutterDisplayPowerEvents& operator=(const MutterDisplayPowerEvents&) = delete;

  void observe(SerialQueue& queue, Observer observer) override { watch_.observe(queue, std::move(observer)); }

 private:
  LogSink& log_;
  DisplayPowerWatch watch_{pollInterval};
};

}  // namespace tarnwick
