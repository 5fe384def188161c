// The setup guide, offscreen.
#include <QKeyEvent>

#include "TarnwickHost/Interface/InterfaceTestSupport.h"
#include "TarnwickHost/Interface/SetupView.h"

namespace tarnwick {
namespace {

class SetupViewTest : public InterfaceTest {
 protected:
  // Makes the host once, then opens the guide and lets pending work finish. Later calls return the
  // same kept window, so tests can call this again after each change.
  SetupView& guide() {
    if (!host) makeHost();
    host->openSetupWindow();
    settle();
    return *static_cast<SetupView*>(host->setupWindow());
  }
  // Reads the four steps through guide(), which also opens the window again if it was hidden.
  std::vector<bool> done() {
    auto& view = guide();
    return {view.step(1).isDone(), view.step(2).isDone(), view.step(3).isDone(), view.step(4).isDone()};
  }
};

TEST_F(SetupViewTest, FirstStartShowsFourOpenStepsAndFinishLater) {
  // No device is paired in the fake by default, so clearing these two permissions leaves all four
  // steps open.
  controller.screenRecording = controller.accessibility = false;
  auto& view = guide();
  EXPECT_EQ(view.windowTitle(), "Set Up Tarnwick Host");
  EXPECT_EQ(view.width(), 480);
  EXPECT_EQ(done(), (std::vector<bool>{false, false, false, false}));
  // The complete list of visible texts in reading order: title, button, detail for each step, with
  // no button for step 3. Being complete, it also shows that the code and the note about the
  // Applications folder are hidden.
  const std::vector<std::string> expected{
      "Set up Tarnwick Host",
      "Use your iPad or iPhone as a screen, keyboard and trackpad for this Mac.",
      "Allow screen recording",
      "Allow…",
      "So Tarnwick can show this Mac's screen on your iPad or iPhone. If it's on but not detected, quit and reopen "
      "Tarnwick Host.",
      "Allow control",
      "Allow…",
      "So the keyboard, trackpad and touches on your iPad or iPhone can control this Mac (Privacy & Security › "
      "Accessibility).",
      "Get Tarnwick on your iPad or iPhone",
      "Download Tarnwick from the App Store and open it on the same Wi-Fi network as this Mac.",
      "Pair your iPad or iPhone",
      "Show Pairing Code",
      "Show a one-time code, then enter it in Tarnwick. You only pair once.",
      "Open Tarnwick Host at login",
      "Tarnwick Host lives in the menu bar.",
      "Finish Later"};
  EXPECT_EQ(texts(view), expected);
  EXPECT_EQ(view.step(1).accessibleDescription(), "Not done");
  // done() has opened the guide a second time by now. Opening a window that is already visible
  // sends no new show event, so the count stays at one.
  EXPECT_EQ(std::count(controller.calls.begin(), controller.calls.end(), "refreshPermissions"), 1);
  screenshot(view, "setup-first-start");
}

TEST_F(SetupViewTest, StepsTurnDoneLiveAndPairingShowsTheCodeThenTheDeviceAddedLast) {
  controller.screenRecording = controller.accessibility = false;
  guide();
  controller.screenRecording = true;
  controller.changed();
  EXPECT_EQ(done(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(guide().step(1).accessibleDescription(), "Done");
  // Two buttons read "Allow…" at first; the one of the finished step is now hidden.
  EXPECT_EQ(occurrences(guide(), "Allow…"), 1);

  // While a code is open it replaces the button, and the step's text changes to say where to enter
  // it. Closing the pairing window must bring the button back.
  click(button(guide(), "Show Pairing Code"));
  EXPECT_TRUE(shows(guide(), "482 913"));
  EXPECT_FALSE(shows(guide(), "Show Pairing Code"));
  EXPECT_TRUE(shows(guide(), "In Tarnwick, tap this Mac under Tarnwick Host and enter the code below."));
  controller.closePairingWindow();  // cancelled from the panel
  EXPECT_TRUE(shows(guide(), "Show Pairing Code"));

  controller.allow = false;
  controller.changed();
  EXPECT_FALSE(button(guide(), "Show Pairing Code").isEnabled());

  controller.accessibility = true;
  // Two devices are present, and the text must name the last in the list. Its name holds HTML
  // tags, which must show as plain characters.
  controller.devices = {{"A", "Ana's iPad", {}, {}}, {"B", "Ben & <i>Co</i>", {}, {}}};
  controller.changed();
  EXPECT_EQ(done(), (std::vector<bool>{true, true, true, true}));
  EXPECT_TRUE(shows(guide(), "Paired with Ben & <i>Co</i>. Pair more devices from the menu bar icon."));
  EXPECT_TRUE(shows(guide(), "Done"));
  screenshot(guide(), "setup-done");
}

TEST_F(SetupViewTest, ReturnFinishesTheGuideAndItOpensAgainOnlyWhenSomethingIsMissing) {
  makeHost();
  host->showSetupWindowIfNeeded();  // nothing stored yet
  ASSERT_NE(host->setupWindow(), nullptr);
  auto* window = host->setupWindow();
  EXPECT_TRUE(window->isVisible());
  // Sent to the window itself, not to the button, so it is the view's key handler that has to run
  // the footer button.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(window, &press);
  settle();
  EXPECT_EQ(defaults.boolean("setupCompleted"), true);
  EXPECT_FALSE(window->isVisible());

  // The guide has been completed above, so from here only a missing item may open it. The first
  // case has everything; each of the others lacks exactly one of recording, accessibility and
  // pairing, so each condition is tested alone.
  const struct {
    bool recording, accessibility, paired;
    bool opens;
  } cases[] = {
      {true, true, true, false}, {false, true, true, true}, {true, false, true, true}, {true, true, false, true}};
  for (const auto& c : cases) {
    // Hidden first, so that visibility afterwards can come only from the call being tested.
    window->hide();
    controller.screenRecording = c.recording;
    controller.accessibility = c.accessibility;
    controller.devices.clear();
    if (c.paired) controller.devices.push_back({"A", "Ana's iPad", {}, {}});
    host->showSetupWindowIfNeeded();
    EXPECT_EQ(window->isVisible(), c.opens);
    EXPECT_EQ(host->setupWindow(), window);  // the one kept window
  }
}

TEST_F(SetupViewTest, ScreenRecordingRequestThatDoesNotGrantMarksItAskedAndOpensTheSettings) {
  controller.screenRecording = false;
  auto& view = guide();
  click(button(view, "Allow…"));
  EXPECT_TRUE(controller.askedScreenRecording);
  // The last two calls, in order: the direct request, then the follow-up that the view queues on
  // the main loop after the first did not grant access.
  const std::vector<std::string> tail(controller.calls.end() - 2, controller.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"requestScreenCaptureAccess", "requestScreenRecording"}));

  // With access granted at once the view must stop after the first call: the flag stays false and
  // no follow-up is recorded.
  controller.askedScreenRecording = false;
  controller.screenCaptureGranted = true;
  click(button(view, "Allow…"));
  EXPECT_FALSE(controller.askedScreenRecording);
  EXPECT_EQ(controller.calls.back(), "requestScreenCaptureAccess");
}

TEST_F(SetupViewTest, RefusedLoginItemResyncsTheCheckboxAndOutsideApplicationsItIsDisabled) {
  controller.loginItemRefuses = true;
  auto& view = guide();
  auto& atLogin = toggle(view, "Open Tarnwick Host at login");
  click(atLogin);
  EXPECT_EQ(controller.calls.back(), "setOpensAtLogin true");
  EXPECT_FALSE(atLogin.isChecked());

  // The same click now succeeds, which shows that the refusal left the checkbox usable.
  controller.loginItemRefuses = false;
  click(atLogin);
  EXPECT_TRUE(atLogin.isChecked());

  // The login item is still on at this point; only the location disables the checkbox and brings
  // up the note.
  controller.inApplications = false;
  controller.changed();
  settle();
  EXPECT_FALSE(atLogin.isEnabled());
  EXPECT_TRUE(shows(view, "Move Tarnwick Host to the Applications folder first."));
}

}  // namespace
}  // namespace tarnwick
