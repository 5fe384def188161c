// GNOME input against a private headless mutter: a Qt Wayland window on a
// virtual display receives the pointer at the mapped place, clicks, wheel
// steps and keys in order, and nothing stays held after releaseAll.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "Base/Testing/CapturingLogSink.h"
#include "Platform/Display/Linux/Gnome/GnomeDisplaySystem.h"
#include "Platform/Display/Linux/Gnome/GnomeVirtualDisplay.h"
#include "Platform/Input/Linux/Gnome/MutterInputEventSink.h"
#include "Platform/Mutter/Linux/MutterScreenCast.h"
#include "tests/Support/PrivateMutter.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

class MutterInputEventSinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mutter_ = new testing::PrivateMutter(1920, 1080);
    static CapturingLogSink displayLog;
    display_ = GnomeVirtualDisplay::make(displayLog, 1280, 720, 60).release();
    ASSERT_NE(display_, nullptr);
    window_ = new ChildProcess({TARNWICK_WAYLAND_COLOUR_WINDOW, display_->connector()}, true);
    ASSERT_EQ(window_->readLine(20s).rfind("shown", 0), 0u);
    // mutter animates a window that appears; input during the animation
    // lands where the window is drawn, not where it will be.
    std::this_thread::sleep_for(1s);
  }
  static void TearDownTestSuite() {
    delete window_;
    delete display_;
    delete mutter_;
  }

  // The window's next line that starts with one of `kinds`.
  std::string next(std::initializer_list<const char*> kinds) {
    for (std::string line; !(line = window_->readLine(5s)).empty();)
      for (const char* kind : kinds)
        if (line.rfind(kind, 0) == 0) return line;
    return {};
  }

  MouseEvent mouse(MouseEventType type, double x, double y) {
    MouseEvent e;
    e.type = type;
    e.location = {x, y};
    return e;
  }
  KeyEvent keyEvent(std::uint16_t code, bool down, ModifierFlags flags = {}) {
    KeyEvent e;
    e.keyCode = code;
    e.isDown = down;
    e.flags = flags;
    return e;
  }

  static testing::PrivateMutter* mutter_;
  static GnomeVirtualDisplay* display_;
  static ChildProcess* window_;
  CapturingLogSink log_;
  MutterInputEventSink sink_{log_};
};

testing::PrivateMutter* MutterInputEventSinkTest::mutter_ = nullptr;
GnomeVirtualDisplay* MutterInputEventSinkTest::display_ = nullptr;
ChildProcess* MutterInputEventSinkTest::window_ = nullptr;

// The virtual display stands right of the 1920-pixel main one.
TEST_F(MutterInputEventSinkTest, AClickArrivesAtTheMappedPlace) {
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::mouseMoved, 1920 + 300, 200)));
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::leftMouseDown, 1920 + 300, 200)));
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::leftMouseUp, 1920 + 300, 200)));
  EXPECT_EQ(next({"press"}), "press 1 300 200");
  EXPECT_EQ(next({"release"}), "release 1");
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::rightMouseDown, 1920 + 1000, 600)));
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::rightMouseUp, 1920 + 1000, 600)));
  EXPECT_EQ(next({"press"}), "press 2 1000 600");
  EXPECT_EQ(next({"release"}), "release 2");
}

TEST_F(MutterInputEventSinkTest, KeysArriveInOrderWithTheModifiersAskedFor) {
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::leftMouseDown, 1920 + 50, 50)));  // focus
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::leftMouseUp, 1920 + 50, 50)));
  for (std::uint16_t code : {0, 11, 8})  // a b c
    for (bool down : {true, false}) ASSERT_TRUE(sink_.post(keyEvent(code, down)));
  ASSERT_TRUE(sink_.post(keyEvent(2, true, ModifierFlags::shift)));  // D
  ASSERT_TRUE(sink_.post(keyEvent(2, false)));
  EXPECT_EQ(next({"key "}), "key a");
  EXPECT_EQ(next({"key "}), "key b");
  EXPECT_EQ(next({"key "}), "key c");
  std::string shifted = next({"key "});
  if (shifted == "key ") shifted = next({"key "});  // the Shift key itself
  EXPECT_EQ(shifted, "key D");
}

TEST_F(MutterInputEventSinkTest, WheelStepsScrollTheWayAsked) {
  ScrollEvent down;
  down.wheel1 = -40;  // two steps down
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::mouseMoved, 1920 + 640, 360)));
  ASSERT_TRUE(sink_.post(down));
  const std::string first = next({"wheel"});
  ASSERT_FALSE(first.empty());
  EXPECT_LT(std::stoi(first.substr(first.rfind(' ') + 1)), 0) << first;
  ScrollEvent up;
  up.wheel1 = 20;
  ASSERT_TRUE(sink_.post(up));
  std::string line;
  while (!(line = next({"wheel"})).empty() && std::stoi(line.substr(line.rfind(' ') + 1)) < 0) {
  }
  ASSERT_FALSE(line.empty());
  EXPECT_GT(std::stoi(line.substr(line.rfind(' ') + 1)), 0) << line;
}

TEST_F(MutterInputEventSinkTest, NothingStaysHeldAfterReleaseAll) {
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::leftMouseDown, 1920 + 100, 100)));
  ASSERT_TRUE(sink_.post(keyEvent(0, true)));
  EXPECT_EQ(next({"press"}), "press 1 100 100");
  EXPECT_EQ(next({"key "}), "key a");
  sink_.releaseAll();
  const std::string first = next({"release", "keyup"});
  const std::string second = next({"release", "keyup"});
  EXPECT_TRUE((first == "keyup a" && second == "release 1") || (first == "release 1" && second == "keyup a"))
      << first << " / " << second;
}

TEST_F(MutterInputEventSinkTest, MutterLetsGoOfWhatAVanishedSessionHeld) {
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::leftMouseDown, 1920 + 60, 60)));  // focus
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::leftMouseUp, 1920 + 60, 60)));
  std::string error;
  auto other = MutterScreenCast::open({{display_->connector()}, MutterCursorMode::hidden}, error);
  ASSERT_TRUE(other) << error;
  const auto press = [&](const char* member, const char* signature, auto... arguments) {
    return other->bus().call(
        "org.gnome.Mutter.RemoteDesktop", other->remoteDesktopSession().c_str(),
        "org.gnome.Mutter.RemoteDesktop.Session", member,
        [&](sd_bus_message* m) { return sd_bus_message_append(m, signature, arguments...); }, nullptr, &error);
  };
  ASSERT_TRUE(press("NotifyKeyboardKeysym", "ub", std::uint32_t('q'), 1)) << error;
  std::this_thread::sleep_for(MutterInputEventSink::deviceSettleTime);
  ASSERT_TRUE(press("NotifyKeyboardKeysym", "ub", std::uint32_t('z'), 1)) << error;
  EXPECT_EQ(next({"key z"}), "key z");
  other.reset();  // its connection closes without a release
  EXPECT_EQ(next({"keyup z"}), "keyup z");
}

TEST_F(MutterInputEventSinkTest, TextWithAKeyOnTheLayoutIsTyped) {
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::leftMouseDown, 1920 + 70, 70)));  // focus
  ASSERT_TRUE(sink_.post(mouse(MouseEventType::leftMouseUp, 1920 + 70, 70)));
  TextEvent text;
  text.text = U"x;";
  text.isDown = true;
  ASSERT_TRUE(sink_.post(text));
  EXPECT_EQ(next({"key "}), "key x");
  EXPECT_EQ(next({"key "}), "key ;");
}

TEST_F(MutterInputEventSinkTest, APointOffEveryDisplayIsRefused) {
  EXPECT_FALSE(sink_.post(mouse(MouseEventType::mouseMoved, -500, -500)));
}

// A 2420 × 1668 virtual display mirroring the 1920 × 1080 main display
// shows it fitted in (2420 × 1360 at row 154). The host maps a device pixel
// onto the virtual display's bounds by their width, so the bounds it reports
// put a touch on the main display where the device shows that place.
TEST(MutterInputWhileMirroring, ATouchLandsWhereTheDeviceShowsTheMainDisplay) {
  testing::PrivateMutter mutter(1920, 1080);
  ChildProcess window({TARNWICK_WAYLAND_COLOUR_WINDOW, "Meta-0"}, true);
  ASSERT_EQ(window.readLine(20s).rfind("shown", 0), 0u);
  std::this_thread::sleep_for(1s);  // the window's appearing animation
  CapturingLogSink log;
  GnomeDisplaySystem displays(log);
  VirtualDisplayDescriptor descriptor;
  descriptor.maxPixelsWide = 2420;
  descriptor.maxPixelsHigh = 1668;
  auto display = displays.createVirtualDisplay(descriptor);
  ASSERT_TRUE(display);
  const DisplayID main = displays.mainDisplay();
  auto mirror = displays.beginConfiguration();
  mirror->configureMirror(main, display->displayID());
  ASSERT_EQ(mirror->complete(), 0);
  const auto bounds = displays.bounds(display->displayID());
  ASSERT_TRUE(bounds);
  const auto onMain = [&](double deviceX, double deviceY) {
    const double scale = 2420.0 / double(bounds->width);
    return std::pair{bounds->x + deviceX / scale, bounds->y + deviceY / scale};
  };
  MutterInputEventSink sink(log);
  // Device pixels, and where the picture shows them on the main display
  // (within a pixel: the window reports whole pixels).
  const struct {
    double deviceX, deviceY;
    int mainX, mainY;
  } touches[] = {{1210, 834, 960, 540}, {242, 300, 192, 116}, {2300, 1500, 1825, 1069}};
  for (const auto& touch : touches) {
    SCOPED_TRACE(::testing::Message() << touch.deviceX << ", " << touch.deviceY);
    const auto [x, y] = onMain(touch.deviceX, touch.deviceY);
    MouseEvent e;
    e.location = {x, y};
    e.type = MouseEventType::leftMouseDown;
    ASSERT_TRUE(sink.post(e));
    e.type = MouseEventType::leftMouseUp;
    ASSERT_TRUE(sink.post(e));
    std::string line;
    while (!(line = window.readLine(5s)).empty() && line.rfind("press", 0) != 0) {
    }
    int button = 0, px = -1, py = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "press %d %d %d", &button, &px, &py), 3) << line;
    EXPECT_NEAR(px, touch.mainX, 1);
    EXPECT_NEAR(py, touch.mainY, 1);
  }
  // A drag let go on the black bar below the picture: the point lies off
  // every monitor and is refused, and nothing stays held (the sink makes
  // its session again, letting go of what it held).
  MouseEvent e;
  const auto [x, y] = onMain(1210, 834);
  e.location = {x, y};
  e.type = MouseEventType::leftMouseDown;
  ASSERT_TRUE(sink.post(e));
  const auto [barX, barY] = onMain(1210, 1600);
  e.location = {barX, barY};
  e.type = MouseEventType::leftMouseUp;
  EXPECT_FALSE(sink.post(e));
  const auto next = [&](const char* kind) {
    std::string line;
    while (!(line = window.readLine(5s)).empty() && line.rfind(kind, 0) != 0) {
    }
    return line;
  };
  EXPECT_EQ(next("press").rfind("press 1 ", 0), 0u);  // the drag's, after the touches' releases
  EXPECT_EQ(next("release"), "release 1");
}

}  // namespace
}  // namespace tarnwick
