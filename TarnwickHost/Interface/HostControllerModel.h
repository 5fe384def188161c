#pragma once
// What the user interface reads of the host controller and what it calls:
// the observable fields, the settings whose assignment runs the
// controller's change handling, and the operations. The views hold no
// application state; they read these each time they draw and redraw when
// an observer is told of a change. Main thread only.
//
// Observers are told after a field changed value; an assignment of the value
// already held notifies nobody but still runs the setting's change handling.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RemoteCore/IPRange.h"
#include "TarnwickHost/Control/PairingStore.h"

namespace tarnwick {

class HostControllerModel {
 public:
  // What the device shows; stored as "mirror" and "extend".
  enum class DisplayMode { mirror, extend };
  // The system's media authorization status.
  enum class MediaAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };
  enum class MediaType { video, audio };

  virtual ~HostControllerModel() = default;

  // Fields.
  virtual std::string statusText() const = 0;
  virtual bool isStreaming() const = 0;
  virtual std::optional<std::string> activeDeviceID() const = 0;
  virtual std::optional<std::string> pairingCode() const = 0;
  virtual std::optional<std::chrono::system_clock::time_point> pairingDeadline() const = 0;
  virtual std::vector<PairedDevice> pairedDevices() const = 0;  // in the order they were added
  virtual std::vector<IPRange> trustedRanges() const = 0;
  virtual bool hasScreenRecording() const = 0;
  virtual bool hasAccessibility() const = 0;
  virtual MediaAuthorization cameraAccess() const = 0;
  virtual MediaAuthorization microphoneAccess() const = 0;
  virtual std::optional<bool> notificationsAllowed() const = 0;  // absent until the first answer
  virtual bool mainDisplayIsMissing() const = 0;
  virtual bool askedForScreenRecording() const = 0;
  virtual void setAskedForScreenRecording(bool asked) = 0;
  virtual bool opensAtLogin() const = 0;

  // Settings with change handling (run on every assignment).
  virtual bool allowConnections() const = 0;
  virtual void setAllowConnections(bool on) = 0;
  virtual DisplayMode displayMode() const = 0;
  virtual void setDisplayMode(DisplayMode mode) = 0;
  virtual bool staysAwakeOnPower() const = 0;
  virtual void setStaysAwakeOnPower(bool on) = 0;
  virtual bool syncsClipboard() const = 0;
  virtual void setSyncsClipboard(bool on) = 0;
  virtual bool receivesFiles() const = 0;
  virtual void setReceivesFiles(bool on) = 0;
  virtual bool sendsSound() const = 0;
  virtual void setSendsSound(bool on) = 0;
  virtual bool sharesMicrophone() const = 0;
  virtual void setSharesMicrophone(bool on) = 0;
  virtual bool sharesCamera() const = 0;
  virtual void setSharesCamera(bool on) = 0;

  // Operations; none reports a failure to the caller.
  virtual void refreshPermissions() = 0;
  virtual void openPairingWindow() = 0;
  virtual void closePairingWindow() = 0;
  virtual void disconnect() = 0;
  virtual void removePairedDevice(const std::string& id) = 0;
  // The message for a text that is not a range; absent on success.
  virtual std::optional<std::string> addTrustedRange(const std::string& text) = 0;
  virtual void removeTrustedRange(const IPRange& range) = 0;
  // Registers or unregisters the login item, then sets opensAtLogin to what
  // the login-item service reports.
  virtual void setOpensAtLogin(bool on) = 0;
  virtual void restart() = 0;
  virtual void relaunch() = 0;
  // Triggers the screen-capture prompt, then opens the screen-recording settings.
  virtual void requestScreenRecording() = 0;
  virtual void promptForAccessibility() = 0;
  // "Privacy_ScreenCapture", "Privacy_Accessibility", "Privacy_Camera", "Privacy_Microphone".
  // Both answer false when the desktop has no such page (nothing opened).
  virtual bool openPrivacySettings(const std::string& anchor) = 0;
  virtual bool openNotificationSettings() = 0;
  // Whether the application runs from an Applications folder.
  virtual bool isInstalledInApplications() const = 0;

  // The system's own permission requests, as the views make them.
  // The screen-capture access request; true when access is in force afterwards.
  virtual bool requestScreenCaptureAccess() = 0;
  // Asks for access to a media type; the answer arrives with a later refreshPermissions.
  virtual void requestMediaAccess(MediaType type) = 0;

  using ObserverToken = std::shared_ptr<void>;
  // `changed` runs after any field changed, until the token is released.
  [[nodiscard]] virtual ObserverToken observe(std::function<void()> changed) = 0;
};

}  // namespace tarnwick
