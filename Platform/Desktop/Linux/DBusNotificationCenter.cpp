#include "Platform/Desktop/Linux/DBusNotificationCenter.h"

#include <cstring>
#include <string>

namespace tarnwick {

namespace {
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* soundName = "message-new-instant";
}  // namespace

DBusNotificationCenter::DBusNotificationCenter(std::string applicationName, std::string applicationIcon,
                                               std::string desktopEntry)
    : applicationName_(std::move(applicationName)),
      applicationIcon_(std::move(applicationIcon)),
      desktopEntry_(std::move(desktopEntry)) {}

std::string DBusNotificationCenter::escapedBody(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void DBusNotificationCenter::requestAuthorization(UniqueFunction<void(bool granted)> answer) {
  auto listHas = [&](const char* member) {
    bool found = false;
    bus_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", member, nullptr,
              [&](sd_bus_message* reply) {
                // The array and each string in it belong to this code after the read, so the loop
                // goes on after a match to free the rest.
                char** names = nullptr;
                int r = sd_bus_message_read_strv(reply, &names);
                if (r < 0) return r;
                for (char** n = names; n && *n; ++n) {
                  if (std::strcmp(*n, service) == 0) found = true;
                  free(*n);
                }
                free(names);
                return 0;
              });
    return found;
  };
  // The second list is asked for only when no server is running now; it names those the bus can
  // start on demand.
  const bool granted = listHas("ListNames") || listHas("ListActivatableNames");
  answer(granted);
}

void DBusNotificationCenter::add(const UserNotification& n) {
  const std::string body = escapedBody(n.body);
  bus_.send(service, path, service, "Notify", [&](sd_bus_message* m) {
    int r = sd_bus_message_append(m, "susss", applicationName_.c_str(), 0u, applicationIcon_.c_str(), n.title.c_str(),
                                  body.c_str());
    if (r < 0) return r;
    if ((r = sd_bus_message_append(m, "as", 0)) < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
    if (n.defaultSound && (r = sd_bus_message_append(m, "{sv}", "sound-name", "s", soundName)) < 0) return r;
    if (!desktopEntry_.empty() &&
        (r = sd_bus_message_append(m, "{sv}", "desktop-entry", "s", desktopEntry_.c_str())) < 0)
      return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    return sd_bus_message_append(m, "i", -1);
  });
}

}  // namespace tarnwick
