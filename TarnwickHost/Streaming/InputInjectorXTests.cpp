// The injector driving a real X server through XTEST: what a client window
// receives, and what is left down when a session ends mid-chord.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Platform/Input/Fake/FakeWindowList.h"
#include "Platform/Input/Linux/Testing/InputTestWindow.h"
#include "Platform/Input/Linux/XTestInputEventSink.h"
#include "RemoteCore/KeySym.h"
#include "TarnwickHost/Streaming/InputInjector.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

using testing::InputTestWindow;
using Button = InputTestWindow::Button;

constexpr std::uint16_t buttonMasks =
    XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
constexpr std::uint16_t modifierMasks = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

struct InjectorXTest : ::testing::Test {
  tarnwick::testing::PrivateXServer server;
  InputTestWindow window{400, 300};
  FakeWindowList windows;
  std::unique_ptr<XTestInputEventSink> sink = std::make_unique<XTestInputEventSink>();
  // The root window is the display; the video is streamed at twice its width.
  std::unique_ptr<InputInjector> injector = std::make_unique<InputInjector>(*sink, windows, [this](std::uint32_t) {
    return GlobalRect{0, 0, static_cast<double>(window.rootWidth()), static_cast<double>(window.rootHeight())};
  });
  InjectorXTest() { injector->setDisplay(1, 2 * window.rootWidth()); }

  void type(std::u32string_view text) {
    for (char32_t c : text) {
      const auto keysym = KeySym::fromScalar(c);
      ASSERT_TRUE(keysym);
      injector->key(keysym->rawValue, true);
      injector->key(keysym->rawValue, false);
    }
  }
};

TEST_F(InjectorXTest, AClientWindowReceivesTheTypedTextAndTheClicks) {
  type(U"Hi there, é€!");
  injector->key(KeySym::leftShift.rawValue, true);
  type(U"a1");
  injector->key(KeySym::leftShift.rawValue, false);
  injector->key(KeySym::returnKey.rawValue, true);
  injector->key(KeySym::returnKey.rawValue, false);
  const std::u32string expected = U"Hi there, é€!A!\n";
  EXPECT_TRUE(window.waitUntil([&] { return window.typed.size() >= expected.size(); }));
  EXPECT_EQ(window.typed, expected);

  const auto left = PointerButtons::left;
  const auto right = PointerButtons::right;
  injector->pointer(200, 100, left);  // video pixels: (100, 50) in points
  injector->pointer(200, 100, {});
  injector->pointer(300, 200, right);
  injector->pointer(300, 200, {});
  injector->pointer(100, 400, left);  // a drag
  injector->pointer(160, 420, left);
  injector->pointer(160, 420, {});
  EXPECT_TRUE(window.waitUntil([&] { return window.buttons.size() >= 6; }));
  auto masked = window.buttons;
  for (auto& b : masked) b.state = 0;
  EXPECT_EQ(masked, (std::vector<Button>{{1, true, 100, 50, 0},
                                         {1, false, 100, 50, 0},
                                         {3, true, 150, 100, 0},
                                         {3, false, 150, 100, 0},
                                         {1, true, 50, 200, 0},
                                         {1, false, 80, 210, 0}}));
}

TEST_F(InjectorXTest, NoKeyOrButtonStaysDownAfterASessionEndsMidChord) {
  for (bool releases : {true, false}) {
    if (!sink) {
      sink = std::make_unique<XTestInputEventSink>();
      injector = std::make_unique<InputInjector>(*sink, windows, [](std::uint32_t) {
        return GlobalRect{0, 0, 400, 300};
      });
      injector->setDisplay(1, 800);
    }
    window.buttons.clear();
    injector->key(KeySym::leftControl.rawValue, true);
    injector->key(KeySym::rightShift.rawValue, true);
    injector->key(KeySym::leftAlt.rawValue, true);
    injector->key('x', true);
    injector->key(0x010020AC, true);  // € through a temporary entry
    injector->pointer(40, 40, PointerButtons::left | PointerButtons::middle);
    // Both presses arrived (events of the previous round may come first).
    ASSERT_TRUE(window.waitUntil([&] {
      return std::count_if(window.buttons.begin(), window.buttons.end(), [](auto& b) { return b.isPress; }) >= 2;
    }));
    ASSERT_TRUE(testing::anyKeyDown(window.connection()));
    ASSERT_TRUE(testing::pointerMask(window.connection()) & XCB_BUTTON_MASK_1);

    // The session ends. Its teardown lets go of everything by itself; a
    // session torn down without it is covered by the sink, which lets go of
    // what is still down when it ends.
    auto nothingHeld = [&] {
      return !testing::anyKeyDown(window.connection()) &&
             (testing::pointerMask(window.connection()) & (buttonMasks | modifierMasks)) == 0;
    };
    if (releases) {
      injector->releaseAll();
      EXPECT_TRUE(window.waitUntil(nothingHeld)) << "after releaseAll";
    }
    injector.reset();
    sink.reset();
    EXPECT_TRUE(nothingHeld()) << releases;
  }
}

}  // namespace
}  // namespace tarnwick
