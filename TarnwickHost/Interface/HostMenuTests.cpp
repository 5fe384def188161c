// The tray panel and its pairing section, offscreen (where no tray exists,
// so the panel is a window of its own).
#include <QComboBox>

#include "TarnwickHost/Interface/HostMenu.h"
#include "TarnwickHost/Interface/InterfaceTestSupport.h"
#include "TarnwickHost/Interface/MenuBarExtra.h"
#include "TarnwickHost/Interface/SettingsWindow.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Kind = CameraExtension::State::Kind;

// Drives the tray panel through a real HostInterface built over the fixture's doubles: a test sets
// fields on them, clicks widgets found by their text, then checks the recorded calls and the texts
// now visible. The host is built by the first extra() call, so state set before it is there for
// the first draw, while controller fields set later need controller.changed() to reach the panel.
// Helpers such as click() and shows() settle the event loop themselves; a check made straight on a
// widget after a change needs settle() first.
class HostMenuTest : public InterfaceTest {
 protected:
  // Builds and starts the host on the first call and reuses it afterwards, so a bare extra() is
  // enough to bring the panel up.
  MenuBarExtra& extra() {
    if (!host) makeHost().start();
    return *host->menuBarExtra();
  }
  QWidget& panel() { return extra().panel(); }
  // Matches whole entries in a log that is never cleared, so counts add up over a test.
  size_t count(const std::string& call) { return std::count(controller.calls.begin(), controller.calls.end(), call); }
};

TEST_F(HostMenuTest, WithoutATrayThePanelOpensAsAWindowWithItsRowsInOrder) {
  ASSERT_FALSE(extra().hasTray());
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(panel().width(), 300);
  EXPECT_EQ(count("refreshPermissions"), 1u);  // shown once
  // texts() sorts by position on the panel, so this checks the layout and not the order of
  // creation. A combo box gives only its current choice, which is why "This Mac's screen" is
  // absent.
  const std::vector<std::string> expected{
      "Tarnwick Host",     "Ready",    "Allow connections", "The device shows", "A second display", "Pair New Device…",
      "No paired devices", "Settings…"};
  EXPECT_EQ(texts(panel()), expected);
  screenshot(panel(), "panel-ready");
}

TEST_F(HostMenuTest, EveryWarningRowShowsTogetherInOrderAndEachFixRuns) {
  controller.screenRecording = false;
  controller.mainDisplayMissing = true;
  audio.current = AudioDriverModel::State::of(AudioDriverModel::State::Kind::outdated);
  // activate() has to come first: it files the request that requests.last() then answers.
  camera.activate();
  requests.last()->requestNeedsUserApproval();
  updater->checks = true;
  // The delegate offers a scheduled update the menu shows.
  updates.willHandleShowingUpdate(false, UpdateItem{"2.0"}, false);
  controller.streaming = true;
  // The name holds markup characters, so escaping it on the way to the label would change the text
  // compared below.
  controller.status = "Streaming to Ana's iPad <b>&</b>";
  extra();
  const auto all = texts(panel());
  const std::vector<std::string> buttons{"Fix…", "Log Out…", "Open System Settings…", "Update…", "Update…"};
  std::vector<std::string> shown;
  // Filtering keeps order and duplicates, so both "Update…" rows must appear, while texts outside
  // the list, such as "Disconnect", don't matter.
  for (const auto& text : all)
    if (std::find(buttons.begin(), buttons.end(), text) != buttons.end()) shown.push_back(text);
  EXPECT_EQ(shown, buttons);
  EXPECT_EQ(all.at(1), "Streaming to Ana's iPad <b>&</b>");  // peer text as written
  EXPECT_TRUE(shows(panel(), "Disconnect"));
  screenshot(panel(), "panel-warnings");

  click(button(panel(), "Log Out…"));
  EXPECT_EQ(logOut.requests, 1);
  EXPECT_FALSE(
      shows(panel(), "No log-out that asks first is offered by this desktop session; log out from its own menu."));
  // The same press now finds no log-out on offer, and only then may the explanation appear.
  logOut.answers = false;
  click(button(panel(), "Log Out…"));
  EXPECT_TRUE(
      shows(panel(), "No log-out that asks first is offered by this desktop session; log out from its own menu."));

  click(button(panel(), "Fix…"));
  ASSERT_NE(host->settingsWindow(), nullptr);
  EXPECT_EQ(host->settingsWindow()->selected(), SettingsTab::privacy);

  click(button(panel(), "Disconnect"));
  EXPECT_EQ(count("disconnect"), 1u);
  // The two "Update…" rows: the driver's first, then the update's (found anew: a
  // press redraws the rows).
  auto updateButton = [&](size_t index) -> QAbstractButton& {
    // Deferred deletions must run first, or the search could still find buttons of rows that the
    // last press replaced.
    settle();
    std::vector<QAbstractButton*> found;
    for (auto* b : panel().findChildren<QAbstractButton*>())
      if (b->isVisibleTo(&panel()) && b->text() == "Update…") found.push_back(b);
    // findChildren() follows the object tree, not the layout, so sorting by height makes index 0
    // the upper row.
    std::sort(found.begin(), found.end(),
              [&](auto* a, auto* b) { return a->mapTo(&panel(), QPoint()).y() < b->mapTo(&panel(), QPoint()).y(); });
    // A failed EXPECT doesn't stop the lambda; at() then throws instead of reading past the end.
    EXPECT_EQ(found.size(), 2u);
    return *found.at(index);
  };
  click(updateButton(0));
  EXPECT_EQ(audio.calls.back(), "install");
  click(updateButton(1));
  EXPECT_EQ(updater->calls.back(), "check");
  // The program comes forward where the update's progress shows.
  ASSERT_NE(host->settingsWindow(), nullptr);
  EXPECT_TRUE(host->settingsWindow()->isVisible());
  EXPECT_EQ(host->settingsWindow()->selected(), SettingsTab::general);
}

TEST_F(HostMenuTest, AudioAndCameraRowsDependOnTheirSwitches) {
  // Only sound is turned on again below, so "Install…" has to return while microphone sharing is
  // still off.
  controller.sound = controller.microphoneSharing = false;
  controller.cameraSharing = false;
  audio.current = AudioDriverModel::State::of(AudioDriverModel::State::Kind::notInstalled);
  camera.activate();
  requests.last()->requestNeedsUserApproval();
  extra();
  EXPECT_FALSE(shows(panel(), "Install…"));
  EXPECT_FALSE(shows(panel(), "Open System Settings…"));
  controller.sound = true;
  controller.cameraSharing = true;
  controller.changed();
  EXPECT_TRUE(shows(panel(), "Install…"));
  EXPECT_TRUE(shows(panel(), "Open System Settings…"));
  audio.set(AudioDriverModel::State::failed("No."));  // the driver's own change redraws too
  EXPECT_FALSE(shows(panel(), "Install…"));
}

TEST_F(HostMenuTest, AllowConnectionsAndTheDisplayChoiceAreBoundBothWays) {
  extra();
  // This reference is used across several redraws, so the check box must stay the same widget,
  // unlike the warning rows' buttons.
  auto& allow = toggle(panel(), "Allow connections");
  EXPECT_TRUE(allow.isChecked());
  click(allow);
  EXPECT_FALSE(controller.allow);
  EXPECT_FALSE(allow.isChecked());
  EXPECT_EQ(extra().labelSymbol(), "display.trianglebadge.exclamationmark");
  EXPECT_FALSE(button(panel(), "Pair New Device…").isEnabled());

  controller.allow = true;  // changed elsewhere
  controller.changed();
  settle();
  EXPECT_TRUE(allow.isChecked());
  EXPECT_EQ(extra().labelSymbol(), "display");
  EXPECT_EQ(extra().labelTitle(), "");

  auto* picker = panel().findChild<QComboBox*>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->itemText(0), "This Mac's screen");
  EXPECT_EQ(picker->itemText(1), "A second display");
  EXPECT_EQ(picker->toolTip(),
            "A second display extends this Mac's desktop onto the iPad or iPhone, like Sidecar. "
            "Changes apply straight away.");
  // Emitted by hand because Qt sends activated() only for a user's choice; setCurrentIndex() would
  // not send it.
  picker->activated(0);
  settle();
  EXPECT_EQ(controller.mode, HostControllerModel::DisplayMode::mirror);
  controller.mode = HostControllerModel::DisplayMode::extend;
  controller.changed();
  settle();
  EXPECT_EQ(picker->currentIndex(), 1);

  controller.streaming = true;
  controller.changed();
  settle();
  EXPECT_EQ(extra().labelSymbol(), "display.and.arrow.down");
  EXPECT_EQ(extra().labelTitle(), "Sharing");
}

TEST_F(HostMenuTest, SettingAllowConnectionsToItsValueStillRunsTheChangeHandling) {
  extra();
  auto& allow = toggle(panel(), "Allow connections");
  // Two clicks take the box from on to off and back, logging each value once, so the emission
  // below repeats a value already held.
  click(allow);
  click(allow);
  EXPECT_EQ(count("set allowConnections false"), 1u);
  EXPECT_EQ(count("set allowConnections true"), 1u);
  // A click that the box itself would not change (the value held) still reaches the controller.
  allow.clicked(true);
  settle();
  EXPECT_EQ(count("set allowConnections true"), 2u);
}

TEST_F(HostMenuTest, PairingSectionShowsTheCodeWithItsCountdownAndCancelBringsTheButtonBack) {
  extra();
  click(button(panel(), "Pair New Device…"));
  EXPECT_EQ(count("openPairingWindow"), 1u);
  EXPECT_TRUE(shows(panel(), "Enter this code on the iPad or iPhone"));
  EXPECT_TRUE(shows(panel(), "482 913"));
  EXPECT_TRUE(shows(panel(), "Expires in 2:00"));
  EXPECT_FALSE(shows(panel(), "Pair New Device…"));
  // shows() compares visible text only, so the accessible name, with its digits spaced apart,
  // needs its own search.
  bool labelled = false;
  for (auto* label : panel().findChildren<QLabel*>())
    labelled |= label->text() == "482 913" && label->accessibleName() == "Pairing code 4 8 2 9 1 3";
  EXPECT_TRUE(labelled);
  screenshot(panel(), "panel-pairing");

  // A window that outlives its deadline reads 0:00 until the controller closes it.
  controller.now += 200s;
  // The fake clock is now 80 seconds past the two-minute deadline, and the countdown must stop at
  // zero rather than go negative. Without a changed() call, the panel has to refresh by itself,
  // hence the real wait of just over a second.
  waitFor(1100);
  EXPECT_TRUE(shows(panel(), "Expires in 0:00"));

  controller.allow = false;  // an open window stays shown while connections are refused
  controller.changed();
  EXPECT_TRUE(shows(panel(), "482 913"));
  click(button(panel(), "Cancel"));
  EXPECT_EQ(count("closePairingWindow"), 1u);
  EXPECT_TRUE(shows(panel(), "Pair New Device…"));
  // Cancelling brings the button back but not its use, since connections are still refused.
  EXPECT_FALSE(button(panel(), "Pair New Device…").isEnabled());
}

TEST_F(HostMenuTest, PairedDevicesLinkCountsAndOpensTheDevicesTab) {
  controller.devices = {{"A", "Ana's iPad", {}, {}}};
  extra();
  click(button(panel(), "1 paired device…"));
  ASSERT_NE(host->settingsWindow(), nullptr);
  EXPECT_EQ(host->settingsWindow()->selected(), SettingsTab::devices);
  // A second device also checks the plural, after "1 paired device…" above.
  controller.devices.push_back({"B", "Ben's iPhone", {}, {}});
  controller.changed();
  EXPECT_TRUE(shows(panel(), "2 paired devices…"));
  // "Settings…" keeps the tab last shown.
  host->settingsWindow()->select(SettingsTab::network);
  click(button(panel(), "Settings…"));
  EXPECT_EQ(host->settingsWindow()->selected(), SettingsTab::network);
}

}  // namespace
}  // namespace tarnwick
