#pragma once
// The interface's texts and the choices behind them (which rows show, which
// icon and button a status gets), computed from the observable state alone
// so that every view draws from the same decisions.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Update/SoftwareUpdater.h"
#include "TarnwickHost/Bridging/CameraExtension.h"
#include "TarnwickHost/Interface/AudioDriverModel.h"
#include "TarnwickHost/Interface/HostControllerModel.h"

namespace tarnwick::InterfaceTexts {

// "123 456": the first three characters, a space, the last three.
std::string pairingCodeDisplay(const std::string& code);
// "Pairing code 1 2 3 4 5 6", so a screen reader spells the digits.
std::string pairingCodeAccessibilityLabel(const std::string& code);
// "Expires in 1:05"; a passed deadline reads 0:00.
std::string countdownText(std::chrono::system_clock::time_point deadline, std::chrono::system_clock::time_point now);
// "No paired devices", "1 paired device…", "2 paired devices…".
std::string pairedDevicesLinkTitle(std::size_t count);

// A warning row of the menu panel and the fix its button runs.
struct AttentionRow {
  enum class Fix { openPrivacySettings, logOut, openCameraExtensionSettings, installAudioDriver, showAvailableUpdate };
  std::string text;
  std::string button;
  Fix fix;
  friend bool operator==(const AttentionRow&, const AttentionRow&) = default;
};
std::vector<AttentionRow> attentionRows(const HostControllerModel& controller, const CameraExtension::State& camera,
                                        const AudioDriverModel::State& audio,
                                        const std::optional<std::string>& availableUpdate);

// A status line: an icon (a symbol name and its colour), the text and at
// most one button.
struct Status {
  enum class Tint { secondary, orange, green };
  enum class Action { none, install, remove, tryAgain, openSystemSettings };
  std::string symbol;
  Tint tint = Tint::secondary;
  std::string text;
  std::string button;  // empty without a button
  Action action = Action::none;
  friend bool operator==(const Status&, const Status&) = default;
};
Status audioStatus(const AudioDriverModel::State& state, bool sendsSound, bool sharesMicrophone);
Status cameraStatus(const CameraExtension::State& state);

// The setup guide's pairing step detail, first match wins.
std::string pairingStepDetail(const HostControllerModel& controller);
// Whether the guide's four steps are all done.
bool setupStepsDone(const HostControllerModel& controller);

// The Updates section's line on the current or last update: "Checking for
// updates…", "Downloading 2.0… 50%", the prepared update, up to date, or
// the failure's sentence.
std::string updateProgressText(const UpdateProgress& progress);

// Where camera extensions are allowed, as the texts name it.
inline constexpr const char* cameraExtensionsPane =
    "System Settings › General › Login Items & Extensions › Camera Extensions";

}  // namespace tarnwick::InterfaceTexts
