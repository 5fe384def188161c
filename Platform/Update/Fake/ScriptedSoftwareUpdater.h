#pragma once
// A software updater for tests: it keeps the two automatic settings, records
// what was asked of it (in order), and does nothing else; tests play the
// updater's part by calling the delegate themselves.

#include <string>
#include <vector>

#include "Platform/Update/SoftwareUpdater.h"

namespace tarnwick {

class ScriptedSoftwareUpdater final : public SoftwareUpdater {
 public:
  void start() override { calls.push_back("start"); }
  bool automaticallyChecksForUpdates() const override { return checks; }
  void setAutomaticallyChecksForUpdates(bool on) override {
    calls.push_back(on ? "checks on" : "checks off");
    checks = on;
  }
  bool automaticallyDownloadsUpdates() const override { return downloads; }
  void setAutomaticallyDownloadsUpdates(bool on) override {
    calls.push_back(on ? "downloads on" : "downloads off");
    downloads = on;
  }
  void checkForUpdates() override { calls.push_back("check"); }
  void applicationWillQuit() override { calls.push_back("quit"); }

  bool checks = false;
  bool downloads = false;
  std::vector<std::string> calls;
};

}  // namespace tarnwick
