/*
 * Turns the host's state into finished sentences, button titles and action codes, so a view only
 * has to draw the result and run the action that came with it. The functions read their arguments,
 * change nothing and keep no state between calls, so they can be called in any order and again
 * after each change. Driver and camera states reach the user twice: as a warning row when a
 * feature in use is blocked, and as a fuller status line that exists for every state. Both are
 * decided separately, so a new state kind has to be considered in both places.
 */
#include "TarnwickHost/Interface/InterfaceTexts.h"

#include <cstdio>

#include "RemoteCore/Branding.h"

namespace tarnwick::InterfaceTexts {

namespace {
// Held as std::string so that the + chains below can start from a name and append literals to it.
const std::string appName(Branding::hostAppName);
const std::string product(Branding::productName);
}  // namespace

// Codes under three characters come back unchanged, because size() - 3 would wrap around as an
// unsigned number and substr would throw. A six-character code splits into its two halves:
// "482913" becomes "482 913".
std::string pairingCodeDisplay(const std::string& code) {
  if (code.size() < 3) return code;
  return code.substr(0, 3) + " " + code.substr(code.size() - 3);
}

// Takes the raw code, not the output of pairingCodeDisplay, whose middle space would be added as
// one more character. An empty code leaves just the words.
std::string pairingCodeAccessibilityLabel(const std::string& code) {
  std::string label = "Pairing code";
  for (char c : code) {
    label += ' ';
    label += c;
  }
  return label;
}

std::string countdownText(std::chrono::system_clock::time_point deadline, std::chrono::system_clock::time_point now) {
  // The cast drops fractions of a second, so 119.9 s left reads 1:59, not 2:00. The clamp to zero
  // also keeps the remainder below from being negative, which would put a minus sign in the text.
  const auto remaining =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count());
  // The remainder is 0 to 59, so two digits and the terminator fit. The zero padding matters for
  // 65 s: 65 / 60 is 1 and 65 % 60 is 5, which gives "1:05".
  char seconds[8];
  std::snprintf(seconds, sizeof seconds, "%02lld", remaining % 60);
  return "Expires in " + std::to_string(remaining / 60) + ":" + seconds;
}

std::string pairedDevicesLinkTitle(std::size_t count) {
  if (count == 0) return "No paired devices";
  if (count == 1) return "1 paired device…";
  return std::to_string(count) + " paired devices…";
}

// Each condition is tested on its own, so several rows can show together, and the order of the
// tests is the order on screen. With nothing to report the list is empty.
std::vector<AttentionRow> attentionRows(const HostControllerModel& controller, const CameraExtension::State& camera,
                                        const AudioDriverModel::State& audio,
                                        const std::optional<std::string>& availableUpdate) {
  using Fix = AttentionRow::Fix;
  using AudioKind = AudioDriverModel::State::Kind;
  std::vector<AttentionRow> rows;
  // One row covers both permissions, so missing both still gives a single warning.
  if (!controller.hasScreenRecording() || !controller.hasAccessibility())
    rows.push_back({appName + " needs permissions to share this Mac.", "Fix…", Fix::openPrivacySettings});
  if (controller.mainDisplayIsMissing())
    rows.push_back({"macOS lost track of its main display, so menus don't open. Log out and back in to fix it.",
                    "Log Out…", Fix::logOut});
  // A camera waiting for approval matters here only while the camera is shared; cameraStatus
  // reports the same state regardless of that switch.
  if (controller.sharesCamera() && camera.kind == CameraExtension::State::Kind::needsApproval)
    rows.push_back({"To use the iPad or iPhone camera, turn on " + appName + " in " + cameraExtensionsPane + ".",
                    "Open System Settings…", Fix::openCameraExtensionSettings});
  if (controller.sendsSound() || controller.sharesMicrophone()) {
    // Outdated and notInstalled exclude each other, so there is at most one audio row. Other
    // kinds, failed and notLoaded among them, add no row and are described by audioStatus alone.
    // Both rows carry the same fix and differ only in wording.
    if (audio.kind == AudioKind::outdated)
      rows.push_back({"Update the audio driver for the speakers and microphone of your iPad or iPhone.", "Update…",
                      Fix::installAudioDriver});
    else if (audio.kind == AudioKind::notInstalled)
      rows.push_back({"Install the audio driver for the speakers and microphone of your iPad or iPhone.", "Install…",
                      Fix::installAudioDriver});
  }
  // The version text is inserted as it is, so "2.0 (5)" reads "Tarnwick Host 2.0 (5) is
  // available."
  if (availableUpdate)
    rows.push_back({appName + " " + *availableUpdate + " is available.", "Update…", Fix::showAvailableUpdate});
  return rows;
}

// The state's kind picks the line; the two switches only change the notInstalled and active cases.
// Install, update and retry all return Action::install, so the button title is what tells them
// apart for the user.
Status audioStatus(const AudioDriverModel::State& state, bool sendsSound, bool sharesMicrophone) {
  using Kind = AudioDriverModel::State::Kind;
  using Tint = Status::Tint;
  using Action = Status::Action;
  const std::string warning = "exclamationmark.triangle.fill";
  switch (state.kind) {
    case Kind::notInstalled: {
      // A missing driver is a warning only when a switch needs it. With both off the line turns
      // neutral, but the Install button stays.
      const bool used = sendsSound || sharesMicrophone;
      return {used ? warning : "minus.circle", used ? Tint::orange : Tint::secondary,
              "Needs the " + product +
                  " audio driver. Installing asks for an administrator's password and restarts the Mac's sound.",
              "Install…", Action::install};
    }
    case Kind::outdated:
      return {warning, Tint::orange,
              "The audio driver is from another version of " + appName +
                  ". Update it to use the speakers and microphone of your iPad or iPhone.",
              "Update…", Action::install};
    case Kind::installing:
      return {"hourglass", Tint::secondary, "Installing… The Mac's sound stops for a moment.", "", Action::none};
    case Kind::removing: return {"hourglass", Tint::secondary, "Removing…", "", Action::none};
    case Kind::active: {
      Status status{"checkmark.circle.fill", Tint::green,
                    "“" + product + " Speakers” and “" + product +
                        " Microphone” are used during sessions, and the Mac's own devices come back afterwards.",
                    "", Action::none};
      // Removal is offered only when neither direction of sound uses the driver, so one switch
      // still on, such as sound without microphone, leaves the line without a button.
      if (!sendsSound && !sharesMicrophone) {
        status.button = "Remove…";
        status.action = Action::remove;
      }
      return status;
    }
    case Kind::notLoaded:
      return {warning, Tint::orange,
              "The audio driver is installed but the Mac's sound hasn't loaded it. Try again, or restart the Mac.",
              "Try Again", Action::install};
    // Leaves the switch for the return below, the one line whose text comes from the state itself.
    // That return also gives the function a result if the kind matches no case.
    case Kind::failed: break;
  }
  return {warning, Tint::orange, state.reason, "Try Again", Action::install};
}

// An empty button always goes with Action::none here, and a titled one with a real action. Keep
// the two in step when adding a case.
Status cameraStatus(const CameraExtension::State& state) {
  using Kind = CameraExtension::State::Kind;
  using Tint = Status::Tint;
  using Action = Status::Action;
  const std::string warning = "exclamationmark.triangle.fill";
  switch (state.kind) {
    case Kind::off:
      return {"minus.circle", Tint::secondary, "Off. Mac apps don't list the iPad or iPhone camera.", "", Action::none};
    // A warning without a button: the user has to move the app by hand, so there is no action to
    // offer.
    case Kind::notInApplications:
      return {warning, Tint::orange, "Move " + appName + " to the Applications folder to install the camera.", "",
              Action::none};
    case Kind::activating: return {"hourglass", Tint::secondary, "Installing…", "", Action::none};
    case Kind::removing: return {"hourglass", Tint::secondary, "Removing…", "", Action::none};
    case Kind::needsApproval:
      return {warning, Tint::orange,
              "macOS asks you to approve cameras yourself: turn on " + appName + " in " + cameraExtensionsPane + ".",
              "Open System Settings…", Action::openSystemSettings};
    case Kind::active:
      return {"checkmark.circle.fill", Tint::green,
              "Choose “" + product + " Camera” in FaceTime, Zoom or your browser.", "", Action::none};
    // As in audioStatus, failure falls to the final return, but the text is state.message and the
    // retry has its own action, tryAgain.
    case Kind::failed: break;
  }
  return {warning, Tint::orange, state.message, "Try Again", Action::tryAgain};
}

std::string pairingStepDetail(const HostControllerModel& controller) {
  // The list is kept in a local so that the empty check and back() look at the same devices. A
  // paired device wins over a code still on show, so the text moves on once pairing has succeeded.
  const auto devices = controller.pairedDevices();
  if (!devices.empty()) return "Paired with " + devices.back().name + ". Pair more devices from the menu bar icon.";
  if (controller.pairingCode())
    return "In " + product + ", tap this Mac under " + appName + " and enter the code below.";
  return "Show a one-time code, then enter it in " + product + ". You only pair once.";
}

// Asks for a device that is actually paired; a code being shown does not count. The answer can
// turn false again if a permission is withdrawn or the last device is removed.
bool setupStepsDone(const HostControllerModel& controller) {
  return controller.hasScreenRecording() && controller.hasAccessibility() && !controller.pairedDevices().empty();
}

std::string updateProgressText(const UpdateProgress& progress) {
  using Stage = UpdateProgress::Stage;
  switch (progress.stage) {
    case Stage::checking: return "Checking for updates\u2026";
    case Stage::downloading:
      // Adding 0.5 before the cast rounds to the nearest percent, as the cast alone would cut
      // down: 0.756 gives 76.1 and shows 76%. From 0.995 on, the line reads 100% while still
      // downloading.
      return "Downloading " + appName + " " + progress.version + "\u2026 " +
             std::to_string(static_cast<int>(progress.fraction * 100 + 0.5)) + "%";
    case Stage::prepared:
      return appName + " " + progress.version + " is ready. It installs once no device is connected.";
    case Stage::upToDate: return appName + " is up to date.";
    case Stage::failed: break;
  }
  return "Update check failed: " + progress.error;
}

}  // namespace tarnwick::InterfaceTexts
