/*
 * Checks the wording and the choices of the interface texts as plain function results, with no
 * window or real driver involved. Most cases are tables of a state and what it must produce, run
 * through one loop; the attention rows instead change a fake controller step by step, so each step
 * there builds on the switches left by the one before. The expected sentences spell out the
 * product names, so a change to the branding or to a single character of the texts shows up here.
 */
#include <gtest/gtest.h>

#include "TarnwickHost/Interface/InterfaceTexts.h"
#include "TarnwickHost/Interface/Testing/FakeHostController.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using namespace InterfaceTexts;
using AudioKind = AudioDriverModel::State::Kind;
using CameraKind = CameraExtension::State::Kind;

TEST(InterfaceTextsTest, UpdateProgressLines) {
  using Stage = UpdateProgress::Stage;
  // The progress fields are given in the order stage, version, fraction, error. The 0.75 row works
  // out as 75 + 0.5, cut to 75. The upToDate row carries a version that must not appear in the
  // text.
  const struct {
    UpdateProgress progress;
    const char* text;
  } cases[] = {
      {{Stage::checking, {}, 0, {}}, "Checking for updates\u2026"},
      {{Stage::downloading, "2.0", 0, {}}, "Downloading Tarnwick Host 2.0\u2026 0%"},
      {{Stage::downloading, "2.0", 0.75, {}}, "Downloading Tarnwick Host 2.0\u2026 75%"},
      {{Stage::prepared, "2.0", 1, {}}, "Tarnwick Host 2.0 is ready. It installs once no device is connected."},
      {{Stage::upToDate, "1.4.2", 0, {}}, "Tarnwick Host is up to date."},
      {{Stage::failed, {}, 0, "The update is not signed by the publisher."},
       "Update check failed: The update is not signed by the publisher."},
  };
  // The function returns a std::string, so this compares characters, not the pointers held in the
  // table.
  for (const auto& c : cases) EXPECT_EQ(updateProgressText(c.progress), c.text);
}

TEST(InterfaceTextsTest, PairingCodeCountdownAndDeviceCount) {
  EXPECT_EQ(pairingCodeDisplay("482913"), "482 913");
  EXPECT_EQ(pairingCodeAccessibilityLabel("482913"), "Pairing code 4 8 2 9 1 3");

  // Read once and used for both arguments, so the time the test takes cannot shift a countdown
  // across a second.
  const auto now = std::chrono::system_clock::now();
  // Covers a full minute, a fraction that is cut down (119.9 s shows 1:59), the padded seconds,
  // and the floor: 30 s past the deadline reads the same as the deadline itself.
  const struct {
    std::chrono::system_clock::duration left;
    const char* text;
  } countdowns[] = {{120s, "Expires in 2:00"}, {119900ms, "Expires in 1:59"}, {65s, "Expires in 1:05"},
                    {9s, "Expires in 0:09"},   {0s, "Expires in 0:00"},       {-30s, "Expires in 0:00"}};
  for (const auto& c : countdowns) EXPECT_EQ(countdownText(now + c.left, now), c.text);

  EXPECT_EQ(pairedDevicesLinkTitle(0), "No paired devices");
  EXPECT_EQ(pairedDevicesLinkTitle(1), "1 paired device…");
  EXPECT_EQ(pairedDevicesLinkTitle(2), "2 paired devices…");
  EXPECT_EQ(pairedDevicesLinkTitle(12), "12 paired devices…");
}

// Reduces the rows to their button titles, in row order, so a test can compare presence and order
// in one go. "Update…" can stand for the audio driver or for a new app version; with the default
// of no update it can only mean the driver.
std::vector<std::string> rowButtons(const FakeHostController& c, CameraKind camera, AudioKind audio,
                                    std::optional<std::string> update = std::nullopt) {
  std::vector<std::string> buttons;
  for (const auto& row :
       attentionRows(c, CameraExtension::State::of(camera), AudioDriverModel::State::of(audio), update))
    buttons.push_back(row.button);
  return buttons;
}

// The controller is changed in place and never reset, so the order of the steps below matters.
TEST(InterfaceTextsTest, AttentionRowsShowOnlyWhileTheirConditionHoldsAndAlwaysInOrder) {
  FakeHostController c;
  c.cameraSharing = c.sound = c.microphoneSharing = false;
  // The camera needs approval and the driver is missing, yet with the features off neither may
  // raise a row. The empty result also relies on the fake starting with both permissions and a
  // main display.
  EXPECT_TRUE(rowButtons(c, CameraKind::needsApproval, AudioKind::notInstalled).empty());

  // Either permission missing shows the first row.
  c.accessibility = false;
  EXPECT_EQ(rowButtons(c, CameraKind::active, AudioKind::active), std::vector<std::string>{"Fix…"});
  c.accessibility = true;
  // Accessibility was restored just before, so this permission alone must bring the row. It stays
  // missing to the end, which is why "Fix…" leads every later list.
  c.screenRecording = false;
  EXPECT_EQ(rowButtons(c, CameraKind::active, AudioKind::active), std::vector<std::string>{"Fix…"});

  // Either sound switch brings the audio row; every other driver state shows none.
  c.microphoneSharing = true;
  // The microphone alone is enough, as sound is still off.
  EXPECT_EQ(rowButtons(c, CameraKind::active, AudioKind::outdated), (std::vector<std::string>{"Fix…", "Update…"}));
  for (auto kind :
       {AudioKind::failed, AudioKind::installing, AudioKind::removing, AudioKind::active, AudioKind::notLoaded})
    EXPECT_EQ(rowButtons(c, CameraKind::active, kind), std::vector<std::string>{"Fix…"});

  c.mainDisplayMissing = true;
  c.cameraSharing = true;
  // All five conditions hold at once: screen recording is still missing and the microphone still
  // shared from above, and the display, the camera and an update join them.
  const auto rows = attentionRows(c, CameraExtension::State::of(CameraKind::needsApproval),
                                  AudioDriverModel::State::of(AudioKind::notInstalled), std::string("2.0 (5)"));
  // An assertion that ends the test, because the lines below index rows up to 4.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].text, "Tarnwick Host needs permissions to share this Mac.");
  EXPECT_EQ(rows[1].text, "macOS lost track of its main display, so menus don't open. Log out and back in to fix it.");
  EXPECT_EQ(rows[1].button, "Log Out…");
  EXPECT_EQ(rows[2].text,
            "To use the iPad or iPhone camera, turn on Tarnwick Host in System Settings › General › "
            "Login Items & Extensions › Camera Extensions.");
  EXPECT_EQ(rows[2].button, "Open System Settings…");
  EXPECT_EQ(rows[3].text, "Install the audio driver for the speakers and microphone of your iPad or iPhone.");
  EXPECT_EQ(rows[3].button, "Install…");
  EXPECT_EQ(rows[4].text, "Tarnwick Host 2.0 (5) is available.");
  // Compared by fix because the title "Update…" would not tell this row from the one for an
  // outdated driver.
  EXPECT_EQ(rows[4].fix, AttentionRow::Fix::showAvailableUpdate);
}

TEST(InterfaceTextsTest, AudioStatusFollowsTheDriverAndTheTwoSwitches) {
  using Tint = Status::Tint;
  using Action = Status::Action;
  // The kinds that depend on the switches appear twice: notInstalled goes from neutral to warning
  // when only the microphone is on, and active gains "Remove…" once both are off.
  const struct {
    AudioDriverModel::State state;
    bool sound, microphone;
    const char* symbol;
    Tint tint;
    const char* button;
    Action action;
  } cases[] = {
      {AudioDriverModel::State::of(AudioKind::notInstalled), false, false, "minus.circle", Tint::secondary, "Install…",
       Action::install},
      {AudioDriverModel::State::of(AudioKind::notInstalled), false, true, "exclamationmark.triangle.fill", Tint::orange,
       "Install…", Action::install},
      {AudioDriverModel::State::of(AudioKind::outdated), true, true, "exclamationmark.triangle.fill", Tint::orange,
       "Update…", Action::install},
      {AudioDriverModel::State::of(AudioKind::installing), true, true, "hourglass", Tint::secondary, "", Action::none},
      {AudioDriverModel::State::of(AudioKind::removing), true, true, "hourglass", Tint::secondary, "", Action::none},
      {AudioDriverModel::State::of(AudioKind::active), true, false, "checkmark.circle.fill", Tint::green, "",
       Action::none},
      {AudioDriverModel::State::of(AudioKind::active), false, false, "checkmark.circle.fill", Tint::green, "Remove…",
       Action::remove},
      {AudioDriverModel::State::of(AudioKind::notLoaded), true, true, "exclamationmark.triangle.fill", Tint::orange,
       "Try Again", Action::install},
      {AudioDriverModel::State::failed("The disk is full."), true, true, "exclamationmark.triangle.fill", Tint::orange,
       "Try Again", Action::install},
  };
  for (const auto& c : cases) {
    const auto status = audioStatus(c.state, c.sound, c.microphone);
    // Adds the sentence to any failure message in this pass, which shows which table row failed.
    SCOPED_TRACE(status.text);
    EXPECT_EQ(status.symbol, c.symbol);
    EXPECT_EQ(status.tint, c.tint);
    EXPECT_EQ(status.button, c.button);
    EXPECT_EQ(status.action, c.action);
  }
  // The table leaves out the sentences, so two are checked here: the failure reason passed through
  // unchanged, and the device names built from the product name.
  EXPECT_EQ(audioStatus(AudioDriverModel::State::failed("The disk is full."), true, true).text, "The disk is full.");
  EXPECT_EQ(audioStatus(AudioDriverModel::State::of(AudioKind::active), true, true).text,
            "“Tarnwick Speakers” and “Tarnwick Microphone” are used during sessions, and the Mac's own devices come "
            "back afterwards.");
}

TEST(InterfaceTextsTest, CameraStatusTable) {
  using Action = Status::Action;
  // One row for each camera kind. Two of them share the look of a warning but differ in the
  // button: notInApplications has none, while needsApproval opens the settings.
  const struct {
    CameraExtension::State state;
    const char* text;
    const char* button;
    Action action;
  } cases[] = {
      {CameraExtension::State::of(CameraKind::off), "Off. Mac apps don't list the iPad or iPhone camera.", "",
       Action::none},
      {CameraExtension::State::of(CameraKind::notInApplications),
       "Move Tarnwick Host to the Applications folder to install the camera.", "", Action::none},
      {CameraExtension::State::of(CameraKind::activating), "Installing…", "", Action::none},
      {CameraExtension::State::of(CameraKind::removing), "Removing…", "", Action::none},
      {CameraExtension::State::of(CameraKind::needsApproval),
       "macOS asks you to approve cameras yourself: turn on Tarnwick Host in System Settings › General › Login Items "
       "& Extensions › Camera Extensions.",
       "Open System Settings…", Action::openSystemSettings},
      {CameraExtension::State::of(CameraKind::active), "Choose “Tarnwick Camera” in FaceTime, Zoom or your browser.",
       "", Action::none},
      {CameraExtension::State::failed("Restart this Mac to finish installing the camera."),
       "Restart this Mac to finish installing the camera.", "Try Again", Action::tryAgain},
  };
  // Compares the sentence, the button and the action; the failure row proves that the state's own
  // message is shown as it is.
  for (const auto& c : cases) {
    const auto status = cameraStatus(c.state);
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.button, c.button);
    EXPECT_EQ(status.action, c.action);
  }
}

}  // namespace
}  // namespace tarnwick
