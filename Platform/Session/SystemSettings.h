#pragma once
// The desktop's settings pages and permission prompts that the host points
// the user to. Where the desktop has no such page or prompt, the backend
// says so in the log and does nothing else; the openers answer whether a
// page was opened, so the caller can say so instead.

#include <string_view>

namespace tarnwick {

class SystemSettings {
 public:
  virtual ~SystemSettings() = default;

  // Opens the privacy settings at the section that `anchor` names
  // ("Privacy_ScreenCapture", "Privacy_Accessibility", "Privacy_Camera",
  // "Privacy_Microphone"); other anchors open nothing. False when nothing
  // was opened.
  virtual bool openPrivacySettings(std::string_view anchor) = 0;
  // Opens the notification settings, at this application's page where the
  // desktop has one per application. False when nothing was opened.
  virtual bool openNotificationSettings(std::string_view applicationIdentifier) = 0;
  // Shows the prompt to trust this program with synthetic input, and the
  // Accessibility settings while it is still not trusted.
  virtual void promptForAccessibility() = 0;
  // Asks the user to allow screen recording, then opens the Screen Recording
  // settings.
  virtual void requestScreenRecording() = 0;
};

}  // namespace tarnwick
