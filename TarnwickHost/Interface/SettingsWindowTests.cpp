// The settings window and its four tabs, offscreen.
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include "TarnwickHost/Interface/DevicesSettings.h"
#include "TarnwickHost/Interface/InterfaceTestSupport.h"
#include "TarnwickHost/Interface/SettingsWindow.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using AudioKind = AudioDriverModel::State::Kind;

// The controller, updater, camera, audio and other fakes the tests use come from the fixture, not
// from here. The helpers open the window on demand, so a test first sets the fakes' fields and
// then asks for a page.
class SettingsWindowTest : public InterfaceTest {
 protected:
  // Builds the host on the first call, so fields set before that are what the pages first read;
  // later changes to plain fields need controller.changed(). Without a tab the window opens as it
  // was left, and with one it switches there.
  SettingsWindow& window(std::optional<SettingsTab> tab = std::nullopt) {
    if (!host) makeHost();
    host->openSettingsWindow(tab);
    settle();
    return *host->settingsWindow();
  }
  // Brings the tab on screen as well as returning its page, so each call also moves the selection.
  QWidget& page(SettingsTab tab) { return window(tab).page(tab); }
  // Compares whole log entries, so a call logged with an argument counts only if the argument is
  // given too, as in "set syncsClipboard false".
  long count(const std::string& call) { return std::count(controller.calls.begin(), controller.calls.end(), call); }
};

TEST_F(SettingsWindowTest, OneKeptWindowThatRemembersItsTabAndRefreshesOnEveryTabShown) {
  auto& first = window();
  EXPECT_EQ(first.selected(), SettingsTab::general);
  auto* tabs = first.findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  const std::vector<std::string> labels{"General", "Privacy", "Devices", "Network"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tabs->tabText(i).toStdString(), labels[i]);
  // Every page 480 wide and as tall as the tallest form: no row is cut off
  // and none scrolls.
  for (int i = 0; i < 4; ++i) {
    auto* page = static_cast<QScrollArea*>(tabs->widget(i));
    EXPECT_EQ(page->width(), 480) << labels[i];
    // The heights are compared with the first page's, and the next check shows that each form fits
    // into that height. Together they hold the window to one size for all four tabs.
    EXPECT_EQ(page->height(), tabs->widget(0)->height()) << labels[i];
    EXPECT_LE(page->widget()->heightForWidth(480), page->height()) << labels[i];
    // The tab has to be current before its scroll bar is checked: on a hidden page isVisible() is
    // false anyway, and the check would prove nothing.
    tabs->setCurrentIndex(i);
    settle();
    EXPECT_FALSE(page->verticalScrollBar()->isVisible()) << labels[i];
  }
  tabs->setCurrentIndex(0);
  settle();
  EXPECT_EQ(first.windowTitle().toStdString(), "General \u2014 Tarnwick Host");
  EXPECT_FALSE(first.windowIcon().isNull());
  // The loop above has already caused refreshes, so the test compares with the count so far:
  // exactly one more for one change of tab.
  const long before = count("refreshPermissions");
  first.select(SettingsTab::network);
  settle();
  EXPECT_EQ(count("refreshPermissions"), before + 1);
  EXPECT_EQ(first.windowTitle().toStdString(), "Network \u2014 Tarnwick Host");

  first.close();
  auto& again = window();
  // The same address shows that closing hid the window and did not destroy it; with no tab asked
  // for, Network is still selected.
  EXPECT_EQ(&again, &first);
  EXPECT_TRUE(again.isVisible());
  EXPECT_EQ(again.selected(), SettingsTab::network);
  window(SettingsTab::devices);
  EXPECT_EQ(again.selected(), SettingsTab::devices);
}

TEST_F(SettingsWindowTest, GeneralTabBindsItsSwitchesAndARefusedLoginItemTurnsTheSwitchBack) {
  // The fake now logs the request but leaves loginItem false. As the value does not change, no
  // observer is called, so the switch has to go back without help from a notification.
  controller.loginItemRefuses = true;
  auto& general = page(SettingsTab::general);
  screenshot(window(), "settings-general");
  auto& atLogin = toggle(general, "Open at login");
  click(atLogin);
  EXPECT_EQ(controller.calls.back(), "setOpensAtLogin true");
  EXPECT_FALSE(atLogin.isChecked());
  // A direct write to the field tells nobody, so changed() has to follow before the switch can
  // show it.
  controller.loginItem = true;  // set elsewhere (first start)
  controller.changed();
  settle();
  EXPECT_TRUE(atLogin.isChecked());
  EXPECT_FALSE(shows(general, "Move Tarnwick Host to the Applications folder to open it at login."));
  // Outside the Applications folder the note appears and the switch is disabled, even though the
  // login item is still on.
  controller.inApplications = false;
  controller.changed();
  EXPECT_TRUE(shows(general, "Move Tarnwick Host to the Applications folder to open it at login."));
  EXPECT_FALSE(atLogin.isEnabled());

  click(toggle(general, "Stay awake on power adapter"));
  EXPECT_TRUE(controller.staysAwake);
  click(button(general, "Restart"));
  EXPECT_EQ(controller.calls.back(), "restart");
  click(button(general, "Quit"));
  EXPECT_EQ(quits, 1);
  click(button(general, "Open…"));
  // Guards the next line, which goes through the pointer; the setup window must exist once Open…
  // is clicked.
  ASSERT_NE(host->setupWindow(), nullptr);
  EXPECT_TRUE(host->setupWindow()->isVisible());
}

TEST_F(SettingsWindowTest, UpdatesSectionGreysInstallsWithoutChecksAndChecksWhenAsked) {
  auto& general = page(SettingsTab::general);
  EXPECT_TRUE(shows(general, "Version 1.4.2"));
  auto& checks = toggle(general, "Check for updates automatically");
  auto& installs = toggle(general, "Download and install updates automatically");
  // Automatic installs depend on automatic checks, which start off here, so the second switch is
  // greyed until the first is on.
  EXPECT_FALSE(installs.isEnabled());
  click(checks);
  click(installs);
  // The whole list is compared, so an extra or repeated call to the updater would fail here as
  // well.
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"checks on", "downloads on"}));
  EXPECT_TRUE(installs.isEnabled());
  click(checks);
  EXPECT_FALSE(installs.isEnabled());
  EXPECT_TRUE(installs.isChecked());  // keeps its value
  // Leaves the General tab on purpose, then clicks its button while the page is hidden. As
  // window() without a tab keeps the selection, General can be selected below only because the
  // click brought it back.
  window(SettingsTab::network);
  click(button(general, "Check Now"));
  EXPECT_EQ(updater->calls.back(), "check");
  EXPECT_EQ(window().selected(), SettingsTab::general);
  // The check and the download as the updater reports them.
  updates.updateProgressed({UpdateProgress::Stage::checking, {}, 0, {}});
  EXPECT_TRUE(shows(general, "Checking for updates\u2026"));
  updates.updateProgressed({UpdateProgress::Stage::downloading, "2.0", 0.5, {}});
  // The fraction is written as a whole percentage: 0.5 reads 50%.
  EXPECT_TRUE(shows(general, "Downloading Tarnwick Host 2.0\u2026 50%"));
  screenshot(window(), "settings-general-update-progress");
}

TEST_F(SettingsWindowTest, VersionReadsAQuestionMarkWhenUnknown) {
  // Set before page(), because that call builds the host.
  version = "?";
  EXPECT_TRUE(shows(page(SettingsTab::general), "Version ?"));
}

// Picks the permission titles out of a page's texts and keeps their order and any repeats, so
// comparing the result checks which rows are shown, their order and that none appears twice.
std::vector<std::string> permissionTitles(const std::vector<std::string>& all) {
  const std::vector<std::string> titles{"Screen Recording", "Accessibility (control input)",
                                        "Camera (for the iPad or iPhone camera)",
                                        "Microphone (for the Mac's sound on the iPad or iPhone)", "Notifications"};
  std::vector<std::string> shown;
  for (const auto& text : all)
    if (std::find(titles.begin(), titles.end(), text) != titles.end()) shown.push_back(text);
  return shown;
}

TEST_F(SettingsWindowTest, PrivacyTabListsThePermissionsItNeedsWithTheirButtons) {
  // With camera sharing and sound off, neither the camera nor the microphone row is expected. The
  // microphone switch stays on, which shows that it alone does not call for the microphone
  // permission.
  controller.cameraSharing = false;
  controller.sound = false;
  controller.microphoneSharing = true;
  controller.notifications.reset();  // not answered yet: counts as granted
  auto& privacy = page(SettingsTab::privacy);
  EXPECT_EQ(permissionTitles(texts(privacy)),
            (std::vector<std::string>{"Screen Recording", "Accessibility (control input)", "Notifications"}));
  // One for each of the three rows, so the unanswered notifications permission offers the same
  // button as a granted one.
  EXPECT_EQ(occurrences(privacy, "Turn Off…"), 3);
  // Turning the feature on adds its permission row at once. Camera access is still undetermined in
  // the fake, so the row offers Grant….
  click(toggle(privacy, "iPad or iPhone camera for Mac apps"));
  EXPECT_EQ(controller.calls.back(), "set sharesCamera true");
  EXPECT_TRUE(shows(privacy, "Camera (for the iPad or iPhone camera)"));
  EXPECT_TRUE(shows(privacy, "Grant…"));
  click(button(privacy, "Grant…"));
  // An undetermined permission is asked for directly. The fake only logs the request, so the state
  // stays undetermined until the test sets it.
  EXPECT_EQ(controller.calls.back(), "requestMediaAccess video");
  controller.camera = HostControllerModel::MediaAuthorization::denied;
  controller.changed();
  click(button(privacy, "Grant…"));
  // Once denied, the same button opens the settings page instead of asking again.
  EXPECT_EQ(controller.calls.back(), "openPrivacySettings Privacy_Camera");

  click(button(privacy, "Turn Off…"));  // the first: Screen Recording
  EXPECT_EQ(controller.calls.back(), "openPrivacySettings Privacy_ScreenCapture");

  // Clipboard and files both start on in the fake, so one click on each turns it off.
  click(toggle(privacy, "Sync clipboard"));
  EXPECT_EQ(controller.calls.back(), "set syncsClipboard false");
  click(toggle(privacy, "Receive files"));
  EXPECT_EQ(controller.calls.back(), "set receivesFiles false");
  screenshot(window(), "settings-privacy");
}

TEST_F(SettingsWindowTest, APermissionButtonWithNothingToOpenSaysSoUnderItsRow) {
  // A desktop without settings pages (neither GNOME nor KDE), on X11.
  controller.missingPages = {"Privacy_ScreenCapture", "Privacy_Accessibility", "Privacy_Camera", "notifications"};
  // Authorized, so that the camera row offers Turn Off… and takes its place among the buttons
  // counted below.
  controller.camera = HostControllerModel::MediaAuthorization::authorized;
  auto& privacy = page(SettingsTab::privacy);
  const std::string screen = "Nothing to switch off here: on this desktop (X11) every program may read the screen.";
  const std::string input = "Nothing to switch off here: on this desktop (X11) every program may send input.";
  const std::string none = "This desktop has no settings page for this.";
  EXPECT_FALSE(shows(privacy, screen));
  // Finds the button by its place, since several rows share the same text. It settles first so
  // that the layout is up to date, and searches anew on each call because a click may change the
  // rows.
  auto turnOff = [&](int index) -> QAbstractButton& {
    settle();
    std::vector<QAbstractButton*> found;
    for (auto* b : privacy.findChildren<QAbstractButton*>())
      if (b->isVisibleTo(&privacy) && b->text() == QStringLiteral("Turn Off…")) found.push_back(b);
    // Child order need not be the order on screen, so the buttons are sorted by their height on
    // the page: index 0 is the topmost.
    std::sort(found.begin(), found.end(),
              [&](auto* a, auto* b) { return a->mapTo(&privacy, QPoint()).y() < b->mapTo(&privacy, QPoint()).y(); });
    return *found.at(index);
  };
  click(turnOff(0));  // Screen Recording
  EXPECT_TRUE(shows(privacy, screen));
  click(turnOff(1));  // Accessibility
  EXPECT_TRUE(shows(privacy, input));
  click(turnOff(2));  // Camera
  click(turnOff(3));  // Notifications (the microphone row offers Grant…)
  // Camera and Notifications share the general text, while the two rows above have texts of their
  // own, hence two.
  EXPECT_EQ(occurrences(privacy, none), 2);
  // The note goes when the row's state changes.
  controller.camera = HostControllerModel::MediaAuthorization::denied;
  controller.changed();
  settle();
  // Only the camera row changed state, so its note is gone and the one under Notifications stays.
  EXPECT_EQ(occurrences(privacy, none), 1);
  // Where the desktop has the page, it opens and nothing is said.
  controller.missingPages.clear();
  click(button(privacy, "Grant…"));
  EXPECT_EQ(controller.calls.back(), "openPrivacySettings Privacy_Camera");
  // The note still counted is the one under Notifications; opening the camera page neither adds
  // one nor clears that one.
  EXPECT_EQ(occurrences(privacy, none), 1);
  screenshot(window(), "settings-privacy-nothing-to-open");
}

TEST_F(SettingsWindowTest, ScreenRecordingGrantThatFailsOffersQuitAndReopenBeforeGrant) {
  controller.screenRecording = false;
  auto& privacy = page(SettingsTab::privacy);
  click(button(privacy, "Grant…"));
  // The fake's requestScreenRecording() only logs, so this flag was set through
  // setAskedForScreenRecording() by the click. The permission is still missing, and that pair of
  // states brings up Quit & Reopen.
  EXPECT_TRUE(controller.askedScreenRecording);
  EXPECT_EQ(controller.calls.back(), "requestScreenRecording");
  const auto all = texts(privacy);
  const auto reopen = std::find(all.begin(), all.end(), "Quit & Reopen");
  ASSERT_NE(reopen, all.end());
  // The two texts must be neighbours, with Quit & Reopen first.
  EXPECT_EQ(*(reopen + 1), "Grant…");
  click(button(privacy, "Quit & Reopen"));
  EXPECT_EQ(controller.calls.back(), "relaunch");
}

TEST_F(SettingsWindowTest, CameraSectionFollowsTheExtensionAndTryAgainRetriesWhatTheSwitchSays) {
  auto& privacy = page(SettingsTab::privacy);
  camera.activate();
  settle();
  EXPECT_TRUE(shows(privacy, "Installing…"));
  // The test plays the system's part by reporting the failure to the latest request; its message
  // is shown as it stands.
  requests.last()->requestDidFail(ExtensionRequestError::failed, "The extension could not start.");
  EXPECT_TRUE(shows(privacy, "The extension could not start."));
  // The switch now says off although the request that failed was an activation. Try Again has to
  // follow the switch, so it submits a removal.
  controller.cameraSharing = false;
  controller.changed();
  click(button(privacy, "Try Again"));
  // Guards back() on the next line, which must not be called on an empty list.
  ASSERT_FALSE(requests.submissions.empty());
  EXPECT_FALSE(requests.submissions.back().activation);  // the removal again
  EXPECT_TRUE(shows(privacy, "Removing…"));
  requests.last()->requestDidFinish(false);
  EXPECT_TRUE(shows(privacy, "Off. Mac apps don't list the iPad or iPhone camera."));
}

TEST_F(SettingsWindowTest, AudioSectionRefreshesWhenShownAndOffersRemoveOnlyWithBothSwitchesOff) {
  audio.current = AudioDriverModel::State::of(AudioKind::active);
  auto& privacy = page(SettingsTab::privacy);
  // Opening the tab asks for the driver's state exactly once, and calls for nothing else.
  EXPECT_EQ(audio.calls, std::vector<std::string>{"refresh"});
  EXPECT_FALSE(shows(privacy, "Remove…"));
  // Sound and microphone both start on in the fake. Turning off the first is not enough for
  // Remove… to appear, because the microphone switch is still on.
  click(toggle(privacy, "Mac sound on the iPad or iPhone"));
  EXPECT_FALSE(shows(privacy, "Remove…"));
  click(toggle(privacy, "iPad or iPhone microphone for Mac apps"));
  EXPECT_EQ(controller.calls.back(), "set sharesMicrophone false");
  click(button(privacy, "Remove…"));
  EXPECT_EQ(audio.calls.back(), "remove");
  // With the driver not loaded, Try Again installs it, even though both switches are off at this
  // point.
  audio.set(AudioDriverModel::State::of(AudioKind::notLoaded));
  click(button(privacy, "Try Again"));
  EXPECT_EQ(audio.calls.back(), "install");
}

TEST_F(SettingsWindowTest, PairingDatesAreWrittenTheLocaleSWay) {
  // Noon UTC, so the day is the same in every time zone the test runs in.
  const auto pairedAt = std::chrono::system_clock::from_time_t(1767268800);  // 1 January 2026
  // Each case passes its locale in, so the result does not hang on the machine's own settings. The
  // four differ in the order of day and month as well as in their marks.
  const struct {
    QLocale locale;
    const char* expected;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "Jan 1, 2026"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "1 Jan 2026"},
      {QLocale(QLocale::German, QLocale::Germany), "1. Jan. 2026"},
      {QLocale(QLocale::Japanese, QLocale::Japan), "2026\u5E741\u67081\u65E5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DevicesSettings::pairingDate(pairedAt, c.locale).toStdString(), c.expected)
        << c.locale.name().toStdString();
}

TEST_F(SettingsWindowTest, DevicesTabShowsNamesLiterallyAndWhichOneIsConnected) {
  // The default locale holds for the whole process and decides how the page writes the date, so it
  // is set before the page is opened.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  auto& devices = page(SettingsTab::devices);
  EXPECT_TRUE(shows(devices, "None yet"));
  const auto pairedAt = std::chrono::system_clock::from_time_t(1767268800);  // 1 January 2026, noon UTC
  // The second name holds Markdown marks, an ampersand, a percent sign and HTML tags, which a
  // label, a button or a format string could each take as something other than plain text.
  controller.devices = {{"A", "Ana's iPad", {}, pairedAt}, {"B", "**Ben** & %@ <b>iPhone</b>", {}, pairedAt}};
  controller.activeDevice = "B";
  controller.changed();
  const auto all = texts(devices);
  EXPECT_FALSE(shows(devices, "None yet"));
  // Name, button and detail follow each other for each device. For the connected one, "Connected
  // now" takes the place of the pairing date.
  const std::vector<std::string> expectedOrder{
      "Ana's iPad", "Remove", "Paired Jan 1, 2026", "**Ben** & %@ <b>iPhone</b>", "Remove", "Connected now"};
  std::vector<std::string> rows(all.begin(), all.begin() + 6);
  EXPECT_EQ(rows, expectedOrder);
  bool labelled = false;
  // Both buttons read "Remove", so the accessible name has to carry the device's name, again
  // unaltered.
  for (auto* b : devices.findChildren<QAbstractButton*>())
    labelled |= b->accessibleName() == "Remove **Ben** & %@ <b>iPhone</b>";
  EXPECT_TRUE(labelled);
  screenshot(window(), "settings-devices");
  std::vector<QAbstractButton*> removes;
  for (auto* b : devices.findChildren<QAbstractButton*>())
    if (b->isVisibleTo(&devices) && b->text() == "Remove") removes.push_back(b);
  ASSERT_EQ(removes.size(), 2u);
  click(*removes[1]);
  EXPECT_EQ(controller.calls.back(), "removePairedDevice B");
  // The fake erased device B and told its observers, so a single row is left without a further
  // changed() here.
  EXPECT_EQ(occurrences(devices, "Remove"), 1);
}

TEST_F(SettingsWindowTest, NetworkTabAddsRangesKeepsRejectedTextAndShowsTheSummary) {
  auto& network = page(SettingsTab::network);
  EXPECT_TRUE(shows(network, "Local network only"));
  EXPECT_TRUE(shows(network,
                    "Only devices on the same Wi-Fi or Ethernet network can connect. Internet, VPN and "
                    "Tailscale connections are blocked."));
  auto* field = network.findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(), "10.6.0.0/24");
  auto& add = button(network, "Add");
  EXPECT_FALSE(add.isEnabled());

  // Spaces and a tab count as empty, so Add stays disabled.
  field->setText(" \t ");
  settle();
  EXPECT_FALSE(add.isEnabled());
  // Emits the field's signal directly, as a press of Return would. The text goes to the
  // controller, which cannot parse it and answers with the message checked below.
  field->returnPressed();  // Return works even while Add is disabled
  settle();
  EXPECT_TRUE(shows(network, "Enter a range like 10.6.0.0/24 (IPv4 /8 or narrower)."));

  // A /4 is wider than the /8 that is allowed. The refused text stays in the field so that it can
  // be corrected.
  field->setText("10.0.0.0/4");
  settle();
  click(add);
  EXPECT_TRUE(shows(network, "Enter a range like 10.6.0.0/24 (IPv4 /8 or narrower)."));
  EXPECT_EQ(field->text(), "10.0.0.0/4");

  field->setText("10.6.0.7/24");
  settle();
  click(add);
  EXPECT_EQ(field->text(), "");
  EXPECT_FALSE(shows(network, "Enter a range like 10.6.0.0/24 (IPv4 /8 or narrower)."));
  EXPECT_TRUE(shows(network, "10.6.0.0/24"));
  EXPECT_TRUE(shows(network, "Local network and trusted VPN ranges"));
  EXPECT_TRUE(shows(network,
                    "Devices on the same Wi-Fi or Ethernet network, and addresses in 10.6.0.0/24, including "
                    "through a VPN. Everything else is blocked."));
  field->setText("10.6.0.0/24");  // already trusted: accepted without change
  settle();
  click(add);
  EXPECT_EQ(field->text(), "");
  // The fake answers a range it already has as accepted, so the field empties while the list stays
  // at one entry.
  EXPECT_EQ(controller.ranges.size(), 1u);

  field->setText("192.168");  // a half-typed range survives closing the window
  window().close();
  // Asks for the page again, which reopens the closed window; the field and its text must have
  // outlived the closing.
  EXPECT_EQ(page(SettingsTab::network).findChild<QLineEdit*>()->text(), "192.168");
  screenshot(window(), "settings-network");

  click(button(network, "Remove"));
  EXPECT_EQ(controller.calls.back(), "removeTrustedRange 10.6.0.0/24");
  // With the last range gone the summary falls back to the local network text.
  EXPECT_TRUE(shows(network, "Local network only"));
}

}  // namespace
}  // namespace tarnwick
