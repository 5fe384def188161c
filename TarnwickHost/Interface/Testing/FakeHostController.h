/*
 * Holds the host's state in plain fields and answers the interface from them, while a test sets
 * those fields and reads the log in calls. Most setters log first and then go through assign(),
 * which calls changed() if the value differs. A test that writes a field directly has to call
 * changed() itself. Observers are held weakly, so a view hears of changes for as long as it keeps
 * its token. Nothing is locked, so all calls belong on one thread.
 */
#pragma once
// A host controller for the interface's tests: public fields, setters that
// notify only on a change, and operations that record their calls (in
// order) and change the fields as the real controller would.

#include <algorithm>
#include <string>
#include <vector>

#include "TarnwickHost/Interface/HostControllerModel.h"

namespace tarnwick {

// The defaults describe a host that is ready, with screen recording, accessibility and
// notifications granted and no devices or ranges, so a test sets just what differs.
class FakeHostController final : public HostControllerModel {
 public:
  std::string status = "Ready";
  bool streaming = false;
  std::optional<std::string> activeDevice;
  // The code and its deadline belong together: opening the pairing window sets both and closing it
  // clears both. A test that sets one by hand should set the other.
  std::optional<std::string> code;
  std::optional<std::chrono::system_clock::time_point> deadline;
  std::vector<PairedDevice> devices;
  std::vector<IPRange> ranges;
  bool screenRecording = true;
  bool accessibility = true;
  MediaAuthorization camera = MediaAuthorization::notDetermined;
  MediaAuthorization microphone = MediaAuthorization::notDetermined;
  // Empty means the user has not answered yet, which is different from false.
  std::optional<bool> notifications = true;
  bool mainDisplayMissing = false;
  bool askedScreenRecording = false;
  bool loginItem = false;
  bool allow = true;
  DisplayMode mode = DisplayMode::extend;
  bool staysAwake = false, clipboard = true, files = true, sound = true, microphoneSharing = true, cameraSharing = true;
  bool inApplications = true;
  bool loginItemRefuses = false;      // setOpensAtLogin leaves the item as it was
  bool screenCaptureGranted = false;  // what the screen-capture request answers
  // Taken once, when the fake is made, and not moved on as time passes. The pairing deadline
  // counts from it, so a test can choose it.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::vector<std::string> calls;
  // Settings pages the desktop lacks: privacy anchors, "notifications".
  std::vector<std::string> missingPages;

  // Tells the observers, as the real controller does after a change.
  void changed() {
    // Works on a copy, because an observer may subscribe another while it runs, and growing the
    // list would break the loop. lock() keeps an observer alive during its call and skips those
    // whose token is gone.
    auto observers = observers_;
    for (auto& weak : observers)
      if (auto observer = weak.lock()) (*observer)();
  }

  std::string statusText() const override { return status; }
  bool isStreaming() const override { return streaming; }
  std::optional<std::string> activeDeviceID() const override { return activeDevice; }
  std::optional<std::string> pairingCode() const override { return code; }
  std::optional<std::chrono::system_clock::time_point> pairingDeadline() const override { return deadline; }
  std::vector<PairedDevice> pairedDevices() const override { return devices; }
  std::vector<IPRange> trustedRanges() const override { return ranges; }
  bool hasScreenRecording() const override { return screenRecording; }
  bool hasAccessibility() const override { return accessibility; }
  MediaAuthorization cameraAccess() const override { return camera; }
  MediaAuthorization microphoneAccess() const override { return microphone; }
  std::optional<bool> notificationsAllowed() const override { return notifications; }
  bool mainDisplayIsMissing() const override { return mainDisplayMissing; }
  bool askedForScreenRecording() const override { return askedScreenRecording; }
  // Leaves no entry in calls, so tests check the field; observers are still told when it changes.
  void setAskedForScreenRecording(bool asked) override { assign(askedScreenRecording, asked); }
  bool opensAtLogin() const override { return loginItem; }

  bool allowConnections() const override { return allow; }
  void setAllowConnections(bool on) override { setting("allowConnections", allow, on); }
  DisplayMode displayMode() const override { return mode; }
  void setDisplayMode(DisplayMode value) override {
    // Logged even when the mode is already set, whereas assign() then stays silent.
    calls.push_back(std::string("set displayMode ") + (value == DisplayMode::mirror ? "mirror" : "extend"));
    assign(mode, value);
  }
  bool staysAwakeOnPower() const override { return staysAwake; }
  void setStaysAwakeOnPower(bool on) override { setting("staysAwakeOnPower", staysAwake, on); }
  bool syncsClipboard() const override { return clipboard; }
  void setSyncsClipboard(bool on) override { setting("syncsClipboard", clipboard, on); }
  bool receivesFiles() const override { return files; }
  void setReceivesFiles(bool on) override { setting("receivesFiles", files, on); }
  bool sendsSound() const override { return sound; }
  void setSendsSound(bool on) override { setting("sendsSound", sound, on); }
  bool sharesMicrophone() const override { return microphoneSharing; }
  void setSharesMicrophone(bool on) override { setting("sharesMicrophone", microphoneSharing, on); }
  bool sharesCamera() const override { return cameraSharing; }
  void setSharesCamera(bool on) override { setting("sharesCamera", cameraSharing, on); }

  // Logs without telling the observers, since no field has changed. Tests count these entries to
  // see when a page asks.
  void refreshPermissions() override { calls.push_back("refreshPermissions"); }
  void openPairingWindow() override {
    calls.push_back("openPairingWindow");
    code = "482913";
    // Opening again while a code is shown gives the same code and deadline, but still notifies.
    deadline = now + std::chrono::seconds(120);
    changed();
  }
  void closePairingWindow() override {
    calls.push_back("closePairingWindow");
    // Closing with no code open is logged but tells nobody, as there is nothing to clear.
    if (!code) return;
    code.reset();
    deadline.reset();
    changed();
  }
  void disconnect() override { calls.push_back("disconnect"); }
  void removePairedDevice(const std::string& id) override {
    calls.push_back("removePairedDevice " + id);
    // An unknown id removes nothing, yet the observers are still told.
    std::erase_if(devices, [&](const PairedDevice& d) { return d.id == id; });
    changed();
  }
  // An empty result means the range was accepted; otherwise it is the message to show. The text is
  // logged as typed, before it is parsed.
  std::optional<std::string> addTrustedRange(const std::string& text) override {
    calls.push_back("addTrustedRange " + text);
    const auto range = IPRange::parse(text);
    if (!range) return "Enter a range like 10.6.0.0/24 (IPv4 /" + std::to_string(8) + " or narrower).";
    // A range already in the list counts as accepted, without a second entry or a notification.
    if (std::find(ranges.begin(), ranges.end(), *range) != ranges.end()) return std::nullopt;
    ranges.push_back(*range);
    changed();
    return std::nullopt;
  }
  void removeTrustedRange(const IPRange& range) override {
    calls.push_back("removeTrustedRange " + range.description());
    std::erase(ranges, range);
    changed();
  }
  void setOpensAtLogin(bool on) override {
    calls.push_back(std::string("setOpensAtLogin ") + (on ? "true" : "false"));
    // A refusal assigns the old value to itself, so assign() sees no difference and no observer is
    // called. The caller has to read opensAtLogin() again to learn the outcome.
    assign(loginItem, loginItemRefuses ? loginItem : on);
  }
  void restart() override { calls.push_back("restart"); }
  void relaunch() override { calls.push_back("relaunch"); }
  // Changes neither screenRecording nor askedScreenRecording, so a test can play a request that
  // brought no grant.
  void requestScreenRecording() override { calls.push_back("requestScreenRecording"); }
  void promptForAccessibility() override { calls.push_back("promptForAccessibility"); }
  bool openPrivacySettings(const std::string& anchor) override {
    calls.push_back("openPrivacySettings " + anchor);
    // True unless the test has listed the anchor as missing; the attempt is logged either way.
    return std::find(missingPages.begin(), missingPages.end(), anchor) == missingPages.end();
  }
  bool openNotificationSettings() override {
    calls.push_back("openNotificationSettings");
    // Looks in the same list as the privacy anchors, under the fixed entry "notifications".
    return std::find(missingPages.begin(), missingPages.end(), "notifications") == missingPages.end();
  }
  bool isInstalledInApplications() const override { return inApplications; }
  bool requestScreenCaptureAccess() override {
    calls.push_back("requestScreenCaptureAccess");
    // The answer comes from its own field, and screenRecording is left alone even when it is true.
    return screenCaptureGranted;
  }
  void requestMediaAccess(MediaType type) override {
    // No answer comes back: camera and microphone keep their state until the test sets them and
    // calls changed().
    calls.push_back(std::string("requestMediaAccess ") + (type == MediaType::video ? "video" : "audio"));
  }

  // The fake keeps a weak pointer and the caller gets the owning one. Dropping the token ends the
  // subscription, and a caller that ignores it is never notified.
  ObserverToken observe(std::function<void()> changed) override {
    auto observer = std::make_shared<std::function<void()>>(std::move(changed));
    observers_.push_back(observer);
    return observer;
  }

 private:
  template <typename T>
  void assign(T& field, const T& value) {
    // Stopping at an equal value also ends loops in which an observer writes back what it has just
    // read.
    if (field == value) return;
    field = value;
    changed();
  }
  // A setting's change handling runs on every assignment; observers hear of changes only.
  void setting(const std::string& key, bool& field, bool on) {
    // Tests compare these entries word for word, for example "set sharesCamera true", so the key
    // and the spacing are part of what they rely on.
    calls.push_back("set " + key + (on ? " true" : " false"));
    assign(field, on);
  }

  // Expired entries stay in the list and are skipped by changed().
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

}  // namespace tarnwick
