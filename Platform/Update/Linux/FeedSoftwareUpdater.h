#pragma once
// The Linux software updater: reads a signed update record from a feed over
// HTTPS, downloads the archive it names, checks it against the record and
// stages it, then installs it when the delegate runs the installation
// function (relaunching the program) or at quit. Nothing is installed whose
// record does not verify against the publisher's key, whose archive does not
// match the record, or whose version is not newer than the running one.
//
// Settings (in the application's store): "automaticUpdateChecks" and
// "automaticUpdateDownloads" (both off until the user turns them on),
// "updateFeedURL" and "updatePublicKey" (Base64 of the 32-byte Ed25519 key),
// which default to the publisher's. Network and disk work runs on the queue
// "TarnwickHost.updates"; everything else, and every delegate call, on the
// main queue.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/SerialQueue.h"
#include "Base/ThreadQueue.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Update/Linux/UpdateInstaller.h"
#include "Platform/Update/SoftwareUpdater.h"
#include "Platform/Update/UpdateRecord.h"

namespace tarnwick {

class FeedSoftwareUpdater final : public SoftwareUpdater {
 public:
  static constexpr const char* defaultFeedAddress = "https://updates.tarnwick.org/host/linux/update.json";
  static constexpr const char* defaultPublicKey = "NO8pjQpCgNpt83d+nHzTSVknbk+oSCpCQiLFn3TL30A=";
  // The first scheduled check comes a minute after start, then one a day.
  static constexpr double firstCheckDelay = 60;
  static constexpr double checkInterval = 24 * 60 * 60;

  struct Configuration {
    std::string runningVersion;
    std::filesystem::path installFolder;   // the folder holding the program
    std::string executableName;            // its executable, relative to that folder
    std::filesystem::path downloadFolder;  // where archives are downloaded
  };
  using LogLine = std::function<void(std::string_view)>;

  // `relaunch` quits the program and starts the installed copy.
  FeedSoftwareUpdater(SerialQueue& main, SettingsStore& settings, SoftwareUpdaterDelegate& delegate,
                      Configuration configuration, LogLine logLine, std::function<void()> relaunch);
  ~FeedSoftwareUpdater() override;

  void start() override;
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool on) override;
  bool automaticallyDownloadsUpdates() const override;
  void setAutomaticallyDownloadsUpdates(bool on) override;
  void checkForUpdates() override;
  void applicationWillQuit() override;

 private:
  void scheduleCheck(double delay);
  void check(bool userInitiated);
  void finished(std::optional<UpdateRecord> record, std::optional<std::string> error, bool userInitiated, bool staged);
  void download(UpdateRecord record, bool userInitiated);
  void installNowAndRelaunch();
  void abort(const std::string& description);
  std::string feedAddress() const;
  std::vector<std::uint8_t> publicKey() const;

  SerialQueue& main_;
  SettingsStore& settings_;
  SoftwareUpdaterDelegate& delegate_;
  Configuration configuration_;
  LogLine logLine_;
  std::function<void()> relaunch_;
  std::shared_ptr<UpdateInstaller> installer_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<FeedSoftwareUpdater*> self_ = std::make_shared<FeedSoftwareUpdater*>(this);
  bool busy_ = false;
  bool staged_ = false;
  bool installed_ = false;
  std::optional<UpdateRecord> offered_;  // shown as a reminder, waiting for the user
  DelayedTask scheduled_;
  std::unique_ptr<ThreadQueue> work_;  // last: destroyed first, waiting for running work
};

}  // namespace tarnwick
