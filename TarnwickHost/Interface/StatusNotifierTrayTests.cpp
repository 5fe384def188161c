// The tray on a StatusNotifier host: a private X server and D-Bus with a
// minimal watcher (Testing/StatusNotifierWatcher.py) that reads the item and
// its menu as a panel does, then clicks it.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <nlohmann/json.hpp>

#include "TarnwickHost/Interface/InterfaceTestSupport.h"
#include "TarnwickHost/Interface/MenuBarExtra.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateDBus.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

class StatusNotifierTrayTest : public InterfaceTest {
 public:
  static void SetUpTestSuite() {
    display = new testing::PrivateXServer(testing::PrivateXServer::Kind::framebuffer);
    bus = new testing::PrivateDBus();
    watcher = new ChildProcess({"/usr/bin/python3", TARNWICK_WATCHER_SCRIPT}, true);
    ready = watcher->readLine(20s) == "ready";
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_QPA_PLATFORMTHEME");
  }
  static void TearDownTestSuite() {
    // The application goes before its X server.
    delete qApp;
    delete watcher;
    delete bus;
    delete display;
  }

 protected:
  // The watcher's next line, while the application answers its calls.
  static std::string nextLine(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (auto line = watcher->readLine(20ms); !line.empty()) return line;
    }
    return {};
  }

  static inline testing::PrivateXServer* display = nullptr;
  static inline testing::PrivateDBus* bus = nullptr;
  static inline ChildProcess* watcher = nullptr;
  static inline bool ready = false;
};

TEST_F(StatusNotifierTrayTest, TheItemNamesItsIconTitleAndMenuAndAClickOpensThePanelInsideTheScreen) {
  ASSERT_TRUE(ready);
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
  // The pointer at the screen's right edge, where a first click once opened
  // the panel past the edge.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QCursor::setPos(area.right() - 3, area.top() + 3);
  auto& interface = makeHost();
  interface.start();
  auto& extra = *interface.menuBarExtra();
  ASSERT_TRUE(extra.hasTray());

  const auto line = nextLine(20s);
  ASSERT_FALSE(line.empty());
  const auto item = nlohmann::json::parse(line);
  EXPECT_EQ(item["IconName"], "org.tarnwick.host-symbolic");
  EXPECT_EQ(item["Title"], "Tarnwick Host");
  ASSERT_TRUE(item["Menu"].is_string());
  EXPECT_NE(item["Menu"], "/NO_DBUSMENU");
  EXPECT_EQ(item["MenuLabels"], (std::vector<std::string>{"Tarnwick Host", "Settings…"}));
  EXPECT_FALSE(item["IconPixmapSizes"].empty());  // for hosts without the icon installed
  ASSERT_TRUE(item["ToolTip"].is_array());
  EXPECT_EQ(item["ToolTip"][2], "Tarnwick Host");

  // The click: the panel opens under the pointer, wholly on the screen.
  EXPECT_EQ(nextLine(10s), "activated");
  settle();
  QWidget& panel = extra.panel();
  ASSERT_TRUE(panel.isVisible());
  const QRect frame = panel.frameGeometry();
  EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                                    << " on " << area.width() << "x" << area.height();
  EXPECT_EQ(panel.width(), 300);
  screenshot(panel, "tray-panel-x11");

  // During a session the tool tip says so, and the icon is the sharing
  // picture rather than the plain symbolic icon.
  controller.streaming = true;
  controller.changed();
  const auto changed = nextLine(10s);
  ASSERT_FALSE(changed.empty());
  const auto sharing = nlohmann::json::parse(changed);
  ASSERT_TRUE(sharing["ToolTip"].is_array());
  EXPECT_EQ(sharing["ToolTip"][2], "Sharing");
  EXPECT_EQ(sharing["IconName"], "");
}

}  // namespace
}  // namespace tarnwick
