#pragma once
// The log-out request of the desktop session's manager on the session bus,
// in this order: GNOME (and the desktops that serve its interface) with its
// confirming mode, Plasma's log-out prompt, Plasma's session server with
// confirmation, Xfce with its dialog. logind is never used: it ends the
// session without asking.

#include <memory>

#include "Platform/Desktop/SessionLogOut.h"

namespace tarnwick {

class SdBus;

class DBusSessionLogOut final : public SessionLogOut {
 public:
  DBusSessionLogOut();
  ~DBusSessionLogOut() override;

  bool requestLogOut() override;

 private:
  std::unique_ptr<SdBus> bus_;
};

}  // namespace tarnwick
