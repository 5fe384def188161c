#pragma once
// The fixture of the interface's tests: an offscreen Qt application on one
// 2048 × 1152 screen (in logical pixels, also under QT_SCALE_FACTOR), the
// main-loop queue, a fake controller and audio driver, the real camera
// extension manager and update delegate over scripted platform doubles,
// and helpers that find widgets by their text and save screenshots.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/Desktop/Fake/RecordingSessionLogOut.h"
#include "Platform/Extensions/Fake/ScriptedExtensionRequests.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Update/Fake/ScriptedSoftwareUpdater.h"
#include "TarnwickHost/Interface/HostInterface.h"
#include "TarnwickHost/Interface/MainLoopQueue.h"
#include "TarnwickHost/Interface/Testing/FakeAudioDriver.h"
#include "TarnwickHost/Interface/Testing/FakeHostController.h"

namespace tarnwick {

inline QApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "HostInterfaceTests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // A test that runs on its own X server says so beforehand.
    if (qgetenv("QT_QPA_PLATFORM") == "xcb") return new QApplication(argc, argv);
    // The offscreen screen's size is in device pixels.
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
    QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR));
    const QString configuration = QStringLiteral(TARNWICK_SCREENSHOT_DIR "/offscreen-screen-%1.json").arg(scale);
    QFile file(configuration);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      file.write(QStringLiteral("{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96}]}")
                     .arg(int(2048 * scale))
                     .arg(int(1152 * scale))
                     .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + configuration).toUtf8());
    // No session bus and no named desktop: the desktop's colour-scheme
    // preference and its panel's tone stay unknown.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-tests-no-bus");
    qunsetenv("XDG_CURRENT_DESKTOP");
    // The offscreen platform says so for every window it cannot raise or size.
    static const QtMessageHandler standard = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
      if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
      standard(type, context, message);
    });
    auto* made = new QApplication(argc, argv);
    made->setQuitOnLastWindowClosed(false);
    return made;
  }();
  return *app;
}

class InterfaceTest : public ::testing::Test {
 protected:
  ~InterfaceTest() override {
    host.reset();
    settle();
  }

  // Lets queued redraws and deferred deletions run.
  static void settle() {
    // One round can queue work for the next, such as a redraw that deletes rows, hence several.
    // Deferred deletions are sent explicitly because processEvents() does not carry them out when
    // no event loop is running.
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Passes real time so that Qt timers fire; a test's fake clock is not moved by it.
  static void waitFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
  }

  // The visible texts under `root` (labels, buttons, check boxes), top to
  // bottom, then left to right.
  static std::vector<std::string> texts(QWidget& root) {
    settle();
    struct Placed {
      QPoint at;
      std::string text;
    };
    std::vector<Placed> found;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
      // Asks whether the widget would show if root did, so it also works on a root that is itself
      // hidden.
      if (!widget->isVisibleTo(&root)) continue;
      QString text;
      if (auto* label = qobject_cast<QLabel*>(widget))
        text = label->text();
      else if (auto* choice = qobject_cast<QComboBox*>(widget))
        text = choice->currentText();
      else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
      // Containers and other widgets without text end here. A combo box counts with its current
      // choice only, not with its other items.
      if (text.isEmpty()) continue;
      // The vertical centre is taken so that a tall button and a short label in one row compare as
      // level.
      found.push_back({widget->mapTo(&root, QPoint(0, widget->height() / 2)), text.toStdString()});
    }
    std::stable_sort(found.begin(), found.end(), [](const Placed& a, const Placed& b) {
      // Centres up to 4 pixels apart count as one row: 100 and 103 are ordered by x, 100 and 105
      // by y.
      if (std::abs(a.at.y() - b.at.y()) > 4) return a.at.y() < b.at.y();
      return a.at.x() < b.at.x();
    });
    std::vector<std::string> result;
    for (auto& placed : found) result.push_back(placed.text);
    return result;
  }

  static long occurrences(QWidget& root, const std::string& text) {
    const auto all = texts(root);
    return std::count(all.begin(), all.end(), text);
  }

  // Matches a whole text, so "Update" does not find "Update…".
  static bool shows(QWidget& root, const std::string& text) {
    const auto all = texts(root);
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  // The visible button (or check box) titled `text`; fails the test when there is none.
  template <typename Button = QAbstractButton>
  static Button& button(QWidget& root, const std::string& text) {
    settle();
    for (auto* candidate : root.findChildren<Button*>()) {
      if (!candidate->isVisibleTo(&root)) continue;
      if (candidate->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString() == text) return *candidate;
    }
    ADD_FAILURE() << "no visible button \"" << text << "\"";
    // The failure above does not end the test, so the caller still needs a button to refer to.
    // QAbstractButton cannot be instantiated, so a QPushButton takes its place.
    static std::conditional_t<std::is_same_v<Button, QAbstractButton>, QPushButton, Button> none;
    return none;
  }
  static QCheckBox& toggle(QWidget& root, const std::string& text) { return button<QCheckBox>(root, text); }

  // click() does nothing on a disabled button, so a test of an action should expect its effect and
  // not just press.
  static void click(QAbstractButton& pressed) {
    pressed.click();
    settle();
  }

  // Writes the widget's picture under the build tree for inspection;
  // pictures at scale 2 are named "<name>@2x.png".
  static void screenshot(QWidget& widget, const std::string& name) {
    settle();
    saveScreenshot(widget.grab(), name);
  }
  static void saveScreenshot(const QPixmap& picture, const std::string& name) {
    QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR));
    const QString suffix = qApp->devicePixelRatio() > 1 ? QStringLiteral("@2x.png") : QStringLiteral(".png");
    const QString path = QStringLiteral(TARNWICK_SCREENSHOT_DIR "/") + QString::fromStdString(name) + suffix;
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
  }

  // The clock handed over reads controller.now at each call, so a test moves time by changing that
  // field.
  HostInterface& makeHost() {
    host =
        std::make_unique<HostInterface>(InterfaceServices{controller, audio, camera, updates, defaults, logOut, version,
                                                          [this] { return controller.now; }, [this] { ++quits; }});
    return *host;
  }

  // First: the queue and everything after it need the application.
  QApplication& application = offscreenApplication();
  MainLoopQueue main{"TarnwickHost.main"};
  FakeHostController controller;
  FakeAudioDriver audio;
  ScriptedExtensionRequests requests;
  std::vector<std::string> logLines;
  CameraExtension camera{main, requests, "org.tarnwick.host",
                         [this](std::string_view line) { logLines.emplace_back(line); }};
  MemorySettingsStore defaults;
  ScriptedSoftwareUpdater* updater = nullptr;
  Updates updates{main, defaults,
                  [this](SoftwareUpdaterDelegate&) {
                    auto made = std::make_unique<ScriptedSoftwareUpdater>();
                    updater = made.get();
                    return made;
                  },
                  [this](std::string_view line) { logLines.emplace_back(line); }};
  RecordingSessionLogOut logOut;
  std::string version = "1.4.2";
  int quits = 0;
  std::unique_ptr<HostInterface> host;
};

}  // namespace tarnwick
