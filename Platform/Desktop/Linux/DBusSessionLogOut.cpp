#include "Platform/Desktop/Linux/DBusSessionLogOut.h"

#include "Platform/Desktop/Linux/SdBus.h"

namespace tarnwick {

DBusSessionLogOut::DBusSessionLogOut() : bus_(std::make_unique<SdBus>(SdBus::Kind::user)) {}
DBusSessionLogOut::~DBusSessionLogOut() = default;

bool DBusSessionLogOut::requestLogOut() {
  // GNOME: mode 0 shows the confirmation dialog.
  if (bus_->call(
          "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "Logout",
          [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 0u); }, nullptr))
    return true;
  // Plasma 5.25 and later: the log-out prompt.
  if (bus_->call("org.kde.LogoutPrompt", "/LogoutPrompt", "org.kde.LogoutPrompt", "promptLogout", nullptr, nullptr))
    return true;
  // Older Plasma: confirm yes, shutdown type none (log out only), default mode.
  if (bus_->call(
          "org.kde.ksmserver", "/KSMServer", "org.kde.KSMServerInterface", "logout",
          [](sd_bus_message* m) { return sd_bus_message_append(m, "iii", 1, 0, -1); }, nullptr))
    return true;
  // Xfce: show the dialog, allow saving the session.
  return bus_->call(
      "org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager", "Logout",
      [](sd_bus_message* m) { return sd_bus_message_append(m, "bb", 1, 1); }, nullptr);
}

}  // namespace tarnwick
