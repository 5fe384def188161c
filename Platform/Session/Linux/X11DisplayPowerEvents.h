#pragma once
// The screens' power state from the X server: the screens sleep while DPMS
// has put them in standby, suspend or off (how desktops blank on X11), or
// while the server's own screen saver is active (MIT-SCREEN-SAVER, which
// servers without DPMS support still run), and wake when neither holds.
// Polled on a thread of this object with its own X connection, every half
// second (two round trips of a few microseconds; DPMS sends no events).

#include <string>

#include "Base/Clock.h"
#include "Base/LogSink.h"
#include "Platform/Session/DisplayPowerEvents.h"
#include "Platform/Session/Linux/DisplayPowerWatch.h"

struct xcb_connection_t;

namespace tarnwick {

class X11DisplayPowerEvents final : public DisplayPowerEvents {
 public:
  static constexpr Duration pollInterval = std::chrono::milliseconds(500);

  // Connects to `display` ($DISPLAY when empty). Without a server, or with
  // neither extension, it logs why once and never reports a change.
  explicit X11DisplayPowerEvents(LogSink& log, std::string display = {});
  ~X11DisplayPowerEvents() override;
  X11DisplayPowerEvents(const X11DisplayPowerEvents&) = delete;
  X11DisplayPowerEvents& operator=(const X11DisplayPowerEvents&) = delete;

  void observe(SerialQueue& queue, Observer observer) override { watch_.observe(queue, std::move(observer)); }

 private:
  // The probe over `connection`, which it owns from here on; none when the
  // server cannot tell.
  DisplayPowerWatch::Probe probeOver(xcb_connection_t* connection);

  LogSink& log_;
  DisplayPowerWatch watch_{pollInterval};
};

}  // namespace tarnwick
