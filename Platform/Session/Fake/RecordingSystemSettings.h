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
  void openPrivacySettings(std::string_view anchor) override { calls.push_back("privacy:" + std::string(anchor)); }
  void openNotificationSettings(std::string_view applicationIdentifier) override {
    calls.push_back("notifications:" + std::string(applicationIdentifier));
  }
  void promptForAccessibility() override { calls.push_back("accessibilityPrompt"); }
  void requestScreenRecording() override { calls.push_back("screenRecordingRequest"); }

  std::vector<std::string> calls;
};

}  // namespace tarnwick
