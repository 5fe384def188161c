#pragma once
// Posting the host's user notifications and handling the permission answer.

#include <functional>
#include <string_view>

#include "Platform/Desktop/Notifications.h"

namespace tarnwick {

// Posts one notification with the title, the body and the default sound,
// delivered at once under a new identifier.
void notify(NotificationCenter& center, std::string_view title, std::string_view body);

// Asks once for permission; a refusal is logged, nothing else changes.
void requestNotificationPermission(NotificationCenter& center, std::function<void(std::string_view)> logLine = nullptr);

}  // namespace tarnwick
