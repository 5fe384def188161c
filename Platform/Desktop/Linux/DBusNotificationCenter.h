#pragma once
// User notifications through org.freedesktop.Notifications on the session
// bus. Bodies are escaped, since servers render the body as markup; the
// default sound is the hint sound-name "message-new-instant". Each carries
// the application's icon (an icon-theme name) and, as the hint
// "desktop-entry", its desktop entry's id, so servers show and group it as
// the application's. Notifications count as allowed when a notification
// server runs or can be started.

#include "Platform/Desktop/Linux/SdBus.h"
#include "Platform/Desktop/Notifications.h"

namespace tarnwick {

class DBusNotificationCenter final : public NotificationCenter {
 public:
  // `applicationIcon` and `desktopEntry` may be empty (not sent).
  explicit DBusNotificationCenter(std::string applicationName, std::string applicationIcon = {},
                                  std::string desktopEntry = {});

  void requestAuthorization(UniqueFunction<void(bool granted)> answer) override;
  void add(const UserNotification& notification) override;

  // Markup-escapes text for a notification body.
  static std::string escapedBody(std::string_view text);

 private:
  std::string applicationName_;
  std::string applicationIcon_;
  std::string desktopEntry_;
  SdBus bus_{SdBus::Kind::user};
};

}  // namespace tarnwick
