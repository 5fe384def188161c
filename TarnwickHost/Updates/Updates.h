#pragma once
// The update delegate: owns the software updater, mirrors its two automatic
// settings as observable switches, tells the menu when an update waits to be
// offered, and holds a downloaded update back until no session has streamed
// at two consecutive checks a minute apart, so an update never cuts off a
// device in use. Before an update relaunch it asks the quitting copy to hand
// its virtual display over ("handOverDisplayOnQuit").
//
// Main queue only. The program entry creates the one instance and keeps it
// for the whole run; the settings window and the menu reach it from there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/SerialQueue.h"
#include "Base/TaskHandle.h"
#include "Base/UniqueFunction.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Update/SoftwareUpdater.h"
#include "TarnwickHost/Control/Services/Bridging.h"

namespace tarnwick {

class Updates final : public SoftwareUpdaterDelegate, public control::UpdateGate {
 public:
  using LogLine = std::function<void(std::string_view)>;
  using MakeController = std::function<std::unique_ptr<SoftwareUpdater>(SoftwareUpdaterDelegate&)>;

  // How long the install waiter sleeps between its checks.
  static constexpr double installCheckInterval = 60;

  // Creates the updater through `makeController` (with this object as its
  // delegate) and reads its two automatic settings.
  Updates(SerialQueue& main, SettingsStore& defaults, MakeController makeController, LogLine logLine);
  ~Updates() override;
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // Whether a session streams; false until host control sets it. Setting it
  // notifies nobody.
  void setIsStreaming(std::function<bool()> isStreaming) override { isStreaming_ = std::move(isStreaming); }

  // The display version of an update the menu should offer, if any.
  const std::optional<std::string>& available() const { return available_; }
  bool checksAutomatically() const { return checksAutomatically_; }
  bool installsAutomatically() const { return installsAutomatically_; }
  // Change the updater's own setting first, then the switch.
  void setChecksAutomatically(bool on);
  void setInstallsAutomatically(bool on);

  SoftwareUpdater& controller() { return *controller_; }
  // Where the current or last update stands, for the settings window;
  // absent until the updater first reports.
  const std::optional<UpdateProgress>& progress() const { return progress_; }
  bool hasPendingInstallation() const { return installNow_ != nullptr; }

  // Observers are told after a field changed value (not on a set to the same value).
  using ObserverToken = std::shared_ptr<void>;
  [[nodiscard]] ObserverToken observe(std::function<void()> changed);

  // SoftwareUpdaterDelegate
  bool willInstallUpdateOnQuit(const UpdateItem& item, UniqueFunction<void()> installNow) override;
  void willRelaunchApplication() override;
  void didAbort(const std::string& description) override;
  bool supportsGentleScheduledUpdateReminders() override { return true; }
  bool shouldHandleShowingScheduledUpdate(const UpdateItem& item, bool immediateFocus) override;
  void willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem& item, bool userInitiated) override;
  void didReceiveUserAttention(const UpdateItem& item) override;
  void willFinishUpdateSession() override;
  void updateProgressed(const UpdateProgress& progress) override;

 private:
  void setAvailable(std::optional<std::string> version);
  void setSwitch(bool& field, bool value);
  void notify();
  void startInstallWaiter();

  SerialQueue& main_;
  SettingsStore& defaults_;
  LogLine logLine_;
  std::function<bool()> isStreaming_ = [] { return false; };
  std::optional<std::string> available_;
  std::optional<UpdateProgress> progress_;
  bool checksAutomatically_ = false;
  bool installsAutomatically_ = false;
  std::unique_ptr<SoftwareUpdater> controller_;
  std::unique_ptr<UniqueFunction<void()>> installNow_;
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
  // Waiters hold this weakly: once it is gone they end at their next step.
  std::shared_ptr<Updates*> self_ = std::make_shared<Updates*>(this);
  std::vector<TaskHandle<void>> waiters_;
};

}  // namespace tarnwick
