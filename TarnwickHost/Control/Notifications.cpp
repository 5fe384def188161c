/*
 * Posts notifications under a fresh random identifier, so that equal texts stay separate, and asks
 * for permission with a callback that logs only a refusal.
 */
#include "TarnwickHost/Control/Notifications.h"

#include <string>

#include "Base/Uuid.h"
#include "TarnwickHost/Control/Log.h"

namespace tarnwick {

void notify(NotificationCenter& center, std::string_view title, std::string_view body) {
  center.add(UserNotification{randomUuidString(), std::string(title), std::string(body), true});
}

void requestNotificationPermission(NotificationCenter& center, std::function<void(std::string_view)> logLine) {
  if (!logLine) logLine = [](std::string_view m) { log(m); };
  // The callback owns the function, so it does not depend on this call's parameter staying alive.
  center.requestAuthorization([logLine = std::move(logLine)](bool granted) {
    if (!granted) logLine("Notifications aren't allowed; connections are shown only in the menu bar");
  });
}

}  // namespace tarnwick
