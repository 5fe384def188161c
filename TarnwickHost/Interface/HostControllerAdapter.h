#pragma once
// The host controller as the views see it. The controller counts its pairing
// deadline on the main queue's steady clock; the views show wall-clock
// times, so the deadline is carried over at each read.

#include <functional>

#include "TarnwickHost/Control/HostController.h"
#include "TarnwickHost/Interface/HostControllerModel.h"

namespace tarnwick {

class HostControllerAdapter final : public HostControllerModel {
 public:
  // `installedInApplications` and `screenCaptureAllowed` are what the system
  // integration answered at start (on X11 every client may read the screen).
  HostControllerAdapter(std::shared_ptr<HostController> controller, bool installedInApplications);

  // The reads return values, not references, so what a view holds stays valid when the controller
  // changes.
  std::string statusText() const override { return controller_->statusText(); }
  bool isStreaming() const override { return controller_->isStreaming(); }
  std::optional<std::string> activeDeviceID() const override { return controller_->activeDeviceID(); }
  std::optional<std::string> pairingCode() const override { return controller_->pairingCode(); }
  // Two reads of one deadline can differ slightly, because two clocks are read one after the
  // other; do not compare the results for equality.
  std::optional<std::chrono::system_clock::time_point> pairingDeadline() const override;
  std::vector<PairedDevice> pairedDevices() const override { return controller_->pairedDevices(); }
  std::vector<IPRange> trustedRanges() const override { return controller_->trustedRanges(); }
  bool hasScreenRecording() const override { return controller_->hasScreenRecording(); }
  bool hasAccessibility() const override { return controller_->hasAccessibility(); }
  // The controller gives the status as a plain number, which authorization() turns into the enum.
  MediaAuthorization cameraAccess() const override { return authorization(controller_->cameraAccess()); }
  MediaAuthorization microphoneAccess() const override { return authorization(controller_->microphoneAccess()); }
  std::optional<bool> notificationsAllowed() const override { return controller_->notificationsAllowed(); }
  bool mainDisplayIsMissing() const override { return controller_->mainDisplayIsMissing(); }
  bool askedForScreenRecording() const override { return controller_->askedForScreenRecording(); }
  void setAskedForScreenRecording(bool asked) override { controller_->setAskedForScreenRecording(asked); }
  bool opensAtLogin() const override { return controller_->opensAtLogin(); }

  bool allowConnections() const override { return controller_->allowConnections(); }
  // Passed on even when the value is the one already held, because the change handling runs on
  // every assignment; a check for equality here would suppress it.
  void setAllowConnections(bool on) override { controller_->setAllowConnections(on); }
  // The controller uses HostConnection's own enum, so this pair converts in both directions.
  DisplayMode displayMode() const override;
  void setDisplayMode(DisplayMode mode) override;
  bool staysAwakeOnPower() const override { return controller_->staysAwakeOnPower(); }
  void setStaysAwakeOnPower(bool on) override { controller_->setStaysAwakeOnPower(on); }
  bool syncsClipboard() const override { return controller_->syncsClipboard(); }
  void setSyncsClipboard(bool on) override { controller_->setSyncsClipboard(on); }
  bool receivesFiles() const override { return controller_->receivesFiles(); }
  void setReceivesFiles(bool on) override { controller_->setReceivesFiles(on); }
  bool sendsSound() const override { return controller_->sendsSound(); }
  void setSendsSound(bool on) override { controller_->setSendsSound(on); }
  bool sharesMicrophone() const override { return controller_->sharesMicrophone(); }
  void setSharesMicrophone(bool on) override { controller_->setSharesMicrophone(on); }
  bool sharesCamera() const override { return controller_->sharesCamera(); }
  void setSharesCamera(bool on) override { controller_->setSharesCamera(on); }

  void refreshPermissions() override { controller_->refreshPermissions(); }
  void openPairingWindow() override { controller_->openPairingWindow(); }
  void closePairingWindow() override { controller_->closePairingWindow(); }
  void disconnect() override { controller_->disconnect(); }
  void removePairedDevice(const std::string& id) override { controller_->removePairedDevice(id); }
  std::optional<std::string> addTrustedRange(const std::string& text) override {
    return controller_->addTrustedRange(text);
  }
  void removeTrustedRange(const IPRange& range) override { controller_->removeTrustedRange(range); }
  void setOpensAtLogin(bool on) override { controller_->setOpensAtLogin(on); }
  void restart() override { controller_->restart(); }
  void relaunch() override { controller_->relaunch(); }
  void requestScreenRecording() override { controller_->requestScreenRecording(); }
  void promptForAccessibility() override { controller_->promptForAccessibility(); }
  bool openPrivacySettings(const std::string& anchor) override { return controller_->openPrivacySettings(anchor); }
  bool openNotificationSettings() override { return controller_->openNotificationSettings(); }
  bool isInstalledInApplications() const override { return installedInApplications_; }
  // On X11 screen capture needs no grant; the permission states are refreshed.
  bool requestScreenCaptureAccess() override;
  void requestMediaAccess(MediaType) override { controller_->refreshPermissions(); }

  // The returned token must be kept, since dropping it ends the observation at once.
  ObserverToken observe(std::function<void()> changed) override;

 private:
  static MediaAuthorization authorization(std::int64_t status);
  // Shared ownership keeps the controller alive as long as the adapter; the observer tokens hold
  // it only weakly.
  std::shared_ptr<HostController> controller_;
  // Set once by the constructor, so the answer stays the same for the adapter's life and no
  // observer is told about it.
  bool installedInApplications_;
};

}  // namespace tarnwick
