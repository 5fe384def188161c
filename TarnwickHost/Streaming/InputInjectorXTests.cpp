// The injector driving a real X server through XTEST: what a client window
// receives, and what is left down when a session ends mid-chord.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Platform/Input/Fake/FakeWindowList.h"
#include "Platform/Input/Linux/Testing/InputTestWindow.h"
#include "Platform/Input/Linux/X11WindowList.h"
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

// The desktop's top bar is a dock window; the injector waits for it to come
// out before a press near the top edge, and does not wait where there is no
// bar or it is already shown.
TEST_F(InjectorXTest, APressNearTheTopWaitsForAHiddenTopBar) {
  xcb_connection_t* c = window.connection();
  auto atom = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    free(r);
    return a;
  };
  auto sync = [&] { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
  auto pointerY = [&] {
    auto* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root),
                                      nullptr);
    const int y = r->root_y;
    free(r);
    return y;
  };
  const xcb_window_t bar = xcb_generate_id(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::uint32_t overrideRedirect = 1;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, bar, screen->root, 0, 0, window.rootWidth(), 24, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);

  X11WindowList desktop;
  ManualQueue queue;
  InputInjector injector(
      *sink, desktop,
      [&](std::uint32_t) {
        return GlobalRect{0, 0, static_cast<double>(window.rootWidth()), static_cast<double>(window.rootHeight())};
      },
      queue.clock());
  injector.setDisplay(1, window.rootWidth());
  auto reveal = [&](std::function<void()> duringFirstWait = {}) {
    injector.pointer(100, 200, {});
    sync();
    const TimePoint start = queue.clock().now();
    auto task = spawn(queue, injector.revealMenuBar(100, 10, PointerButtons::left));
    queue.runUntilIdle();
    if (!task.isDone() && duringFirstWait) {
      queue.advance(std::chrono::milliseconds(40));
      duringFirstWait();
    }
    while (!task.isDone()) queue.advance(std::chrono::milliseconds(10));
    return queue.clock().now() - start;
  };
  using std::chrono::milliseconds;

  EXPECT_EQ(reveal(), milliseconds(0)) << "no bar on this desktop";

  const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, bar, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
  sync();
  // Hidden: the pointer goes to the top edge, and the bar comes out after
  // the first poll.
  EXPECT_EQ(reveal([&] {
              EXPECT_TRUE(window.waitUntil([&] { return pointerY() == 0; })) << "the pointer went to the top edge";
              xcb_map_window(c, bar);
              sync();
            }),
            milliseconds(2 * 40 + 120));
  EXPECT_EQ(injector.position(), (GlobalPoint{100, 0}));

  EXPECT_EQ(reveal(), milliseconds(0)) << "the bar is out";
}

}  // namespace
}  // namespace tarnwick
