#pragma once
// Records which settings pages and prompts were asked for, in order, as
// "privacy:<anchor>", "notifications:<identifier>", "accessibilityPrompt" and
// "screenRecordingRequest".

#include <string>
#include <vector>

#include "Platform/Session/SystemSettings.h"

namespace tarnwick {

class RecordingSystemSettings final : public SystemSettings {
 public:
  bool openPrivacySettings(std::string_view anchor) override {
    calls.push_back("privacy:" + std::string(anchor));
    return opens;
  }
  bool openNotificationSettings(std::string_view applicationIdentifier) override {
    calls.push_back("notifications:" + std::string(applicationIdentifier));
    return opens;
  }
  void promptForAccessibility() override { calls.push_back("accessibilityPrompt"); }
  void requestScreenRecording() override { calls.push_back("screenRecordingRequest"); }

  std::vector<std::string> calls;
  bool opens = true;  // what the openers answer
};

}  // namespace tarnwick
