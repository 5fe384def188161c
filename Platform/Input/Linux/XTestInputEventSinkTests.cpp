// The XTEST sink against a private X server, observed by a client window;
// touches and the cursor through a virtual display mirroring a display of
// another shape.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Base/Error.h"
#include "HostCore/DisplayMapping.h"
#include "Platform/Cursor/Linux/XFixesCursorSource.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "Platform/Input/InputError.h"
#include "Platform/Input/Linux/Testing/InputTestWindow.h"
#include "Platform/Input/Linux/XSettings.h"
#include "Platform/Input/Linux/XTestInputEventSink.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

using testing::InputTestWindow;

MouseEvent mouse(MouseEventType type, MouseButton button, InputPoint at) {
  MouseEvent e;
  e.type = type;
  e.button = button;
  e.location = at;
  return e;
}

// An _XSETTINGS_SETTINGS property: a string and a colour setting, then the
// integers given, in either byte order.
std::vector<std::uint8_t> settingsProperty(const std::vector<std::pair<std::string, std::int32_t>>& integers,
                                           bool lsbFirst) {
  std::vector<std::uint8_t> out;
  // Bytes are written high one first, so swapping beforehand yields the other order: 0x1234
  // becomes 0x3412 and goes out as 34 12.
  auto u16 = [&](std::uint16_t v) {
    if (lsbFirst) v = __builtin_bswap16(v);
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  auto u32 = [&](std::uint32_t v) {
    if (lsbFirst) v = __builtin_bswap32(v);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // Writes the part all settings share: type, a padding byte, name length, name and a serial of 0.
  // Padding is worked out from the whole buffer, which is right because each setting starts at a
  // multiple of 4. The first starts at 12, so its 4 + 13 bytes end at 29 and are padded to 32.
  auto name = [&](std::uint8_t type, const std::string& n) {
    out.push_back(type);
    out.push_back(0);
    u16(static_cast<std::uint16_t>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
    out.resize((out.size() + 3) & ~std::size_t{3});
    u32(0);
  };
  out = {static_cast<std::uint8_t>(lsbFirst ? 0 : 1), 0, 0, 0};
  u32(7);
  // The two added are the string and colour settings below.
  u32(static_cast<std::uint32_t>(integers.size() + 2));
  name(1, "Net/ThemeName");
  u32(5);
  // Five characters, as the length above says, and three zeros to reach a multiple of 4.
  out.insert(out.end(), {'A', 'd', 'w', 'a', 'i', 0, 0, 0});
  name(2, "Gtk/Colour");
  // Eight bytes of colour, which a reader must step over correctly to find the integers behind
  // them.
  for (int i = 0; i < 4; ++i) u16(0xFFFF);
  for (const auto& [n, v] : integers) {
    name(0, n);
    u32(static_cast<std::uint32_t>(v));
  }
  return out;
}

TEST(XSettings, ReadsIntegersInBothByteOrdersAndRefusesDamagedData) {
  for (bool lsb : {true, false}) {
    const auto bytes = settingsProperty({{"Net/CursorBlinkTime", 1200}, {"Net/DoubleClickTime", 250}}, lsb);
    EXPECT_EQ(xsettingsInteger(bytes, "Net/DoubleClickTime"), 250) << lsb;
    EXPECT_EQ(xsettingsInteger(bytes, "Net/CursorBlinkTime"), 1200) << lsb;
    EXPECT_EQ(xsettingsInteger(bytes, "Net/ThemeName"), std::nullopt) << "a string is not an integer";
    EXPECT_EQ(xsettingsInteger(bytes, "Net/DndDragThreshold"), std::nullopt);
    // The setting asked for comes last, so each shortened copy lacks at least the final byte of
    // its value and must give nothing, without reading past the end.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 3)
      EXPECT_EQ(xsettingsInteger(std::span(bytes).first(cut), "Net/DoubleClickTime"), std::nullopt) << cut;
  }
}

// The server is declared before the window, so it is constructed first and destroyed last. Sinks
// are created inside the tests and end before both.
struct XTestSinkTest : ::testing::Test {
  tarnwick::testing::PrivateXServer server{tarnwick::testing::PrivateXServer::Kind::framebuffer};
  InputTestWindow window{400, 300};

  // Buttons pressed, in order, without the releases; a marker click is included if one was sent.
  std::vector<std::uint8_t> presses() const {
    std::vector<std::uint8_t> out;
    for (const auto& b : window.buttons)
      if (b.isPress) out.push_back(b.button);
    return out;
  }
};

TEST_F(XTestSinkTest, RefusesADisplayThatIsNotThere) {
  try {
    XTestInputEventSink sink(":999");
    FAIL();
  } catch (const Failure<InputError>& e) {
    // The error must carry the display name that was asked for.
    EXPECT_EQ(e.value(), InputError::noDisplay(":999"));
  }
}

TEST_F(XTestSinkTest, ScrollsByWheelButtonsCarryingRemainders) {
  XTestInputEventSink sink;
  // Scroll events do not move the pointer, so it is placed first.
  sink.post(mouse(MouseEventType::mouseMoved, MouseButton::left, {50, 50}));
  // The rows share one sink and depend on their order. Sideways, 45 gives two steps and carries 5,
  // then -30 makes -25: one step the other way. The vertical -5 left by the third row becomes -15
  // and is dropped at the end of the gesture; had it stayed, the next -10 would have made -25 and
  // produced a step.
  const struct {
    std::int32_t wheel1, wheel2;
    std::optional<std::uint8_t> scrollPhase;
    std::vector<std::uint8_t> presses;
  } steps[] = {
      {30, 0, 2, {4}},      // 1 step, 10 pixels carried
      {15, 0, 2, {4}},      // 25: one more
      {-50, 0, 2, {5, 5}},  // -45: two steps down
      {0, 45, std::nullopt, {6, 6}},
      {0, -30, std::nullopt, {7}},
      {-10, 0, 4, {}},  // ended: the remainder is dropped
      {-10, 0, 2, {}},  // so this starts from nothing
      {std::numeric_limits<std::int32_t>::min(), 0, 4, std::vector<std::uint8_t>(50, 5)},  // capped
  };
  for (const auto& s : steps) {
    window.buttons.clear();
    sink.post(ScrollEvent{s.wheel1, s.wheel2, s.scrollPhase.has_value(), s.scrollPhase, 0, {}});
    // A marker click shows that everything before it has arrived.
    sink.post(mouse(MouseEventType::otherMouseDown, MouseButton::center, {50, 50}));
    sink.post(mouse(MouseEventType::otherMouseUp, MouseButton::center, {50, 50}));
    ASSERT_TRUE(window.waitUntil([&] {
      return !window.buttons.empty() && window.buttons.back().button == 2 && !window.buttons.back().isPress;
    }));
    auto got = presses();
    // The marker was posted last, so its press is the final one and is not part of the scroll.
    got.pop_back();
    EXPECT_EQ(got, s.presses) << s.wheel1 << " " << s.wheel2;
  }
}

TEST_F(XTestSinkTest, ZoomsWithControlAndTheWheel) {
  XTestInputEventSink sink;
  sink.post(ZoomEvent{{60, 40}, GesturePhase::began, 0.05, {}});
  sink.post(ZoomEvent{{60, 40}, GesturePhase::changed, 0.1, {}});   // 0.15: one step in
  sink.post(ZoomEvent{{60, 40}, GesturePhase::changed, -0.3, {}});  // -0.25: two steps out
  sink.post(ZoomEvent{{60, 40}, GesturePhase::ended, -0.1, {}});    // -0.15: one more, the rest dropped
  sink.post(ZoomEvent{{60, 40}, GesturePhase::began, 0.05, {}});    // starts afresh: nothing
  // A press of another button marks the end of the zoom clicks and records which modifiers are
  // still down.
  sink.post(mouse(MouseEventType::otherMouseDown, MouseButton::center, {60, 40}));
  ASSERT_TRUE(window.waitUntil([&] { return !window.buttons.empty() && window.buttons.back().button == 2; }));
  std::vector<InputTestWindow::Button> zoom;
  for (const auto& b : window.buttons)
    if (b.isPress && b.button != 2) zoom.push_back(b);
  ASSERT_EQ(zoom.size(), 4u);
  const std::vector<std::uint8_t> directions{4, 5, 5, 5};
  for (std::size_t i = 0; i < zoom.size(); ++i) {
    EXPECT_EQ(zoom[i].button, directions[i]);
    // The state in a button event is the one just before it, so Control must go down ahead of the
    // click.
    EXPECT_TRUE(zoom[i].state & XCB_MOD_MASK_CONTROL) << i;
    EXPECT_EQ(zoom[i].x, 60);
    EXPECT_EQ(zoom[i].y, 40);
  }
  EXPECT_FALSE(window.buttons.back().state & XCB_MOD_MASK_CONTROL) << "Control is let go after each zoom";
}

TEST_F(XTestSinkTest, TypesCharactersWithoutAKeyThroughATemporaryEntryThatIsRestored) {
  // Taken before the sink exists, to compare with the mapping while it lives and after it ends.
  const auto before = testing::keyboardMapping(window.connection());
  {
    XTestInputEventSink sink;
    for (char32_t c : std::u32string(U"€ü✓€")) {
      // Each character is a text of its own, pressed and released before the next. The last one
      // repeats the first and can use the entry already made.
      sink.post(TextEvent{std::u32string(1, c), true});
      sink.post(TextEvent{std::u32string(1, c), false});
    }
    sink.post(KeyEvent{0, true, ModifierFlags::shift});  // A, with Shift pressed for it alone
    sink.post(KeyEvent{0, false, ModifierFlags::shift});
    sink.post(KeyEvent{0, true, {}});
    sink.post(KeyEvent{0, false, {}});
    EXPECT_TRUE(window.waitUntil([&] { return window.typed.size() >= 6; }));
    EXPECT_EQ(window.typed, U"€ü✓€Aa");
    // Entries stay in place after their keys are released, for as long as the sink lives.
    EXPECT_NE(testing::keyboardMapping(window.connection()), before);
  }
  // The inner block has ended the sink, and its destructor waits for the server, so the restored
  // mapping is visible here.
  EXPECT_EQ(testing::keyboardMapping(window.connection()), before);
}

TEST_F(XTestSinkTest, FollowsKeyboardMappingChangesMadeByOthers) {
  XTestInputEventSink sink;
  // Another client turns the A key into a second Q key.
  xcb_connection_t* c = window.connection();
  const auto mapping = testing::keyboardMapping(c);
  // Columns per keycode: the length of the whole mapping divided by the number of keycodes.
  const std::size_t per = mapping.size() / (xcb_get_setup(c)->max_keycode - xcb_get_setup(c)->min_keycode + 1);
  std::size_t index = 0;
  while (mapping[index * per] != 'a') ++index;
  // Filling each column leaves no 'a' on that key, shifted or not.
  const std::vector<std::uint32_t> q(per, 'q');
  xcb_change_keyboard_mapping(c, 1, static_cast<xcb_keycode_t>(xcb_get_setup(c)->min_keycode + index),
                              static_cast<std::uint8_t>(per), q.data());
  // A round trip, so the server has carried out the change before the sink posts.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  // Key code 0 stands for the keysym 'a', not for a physical key. A sink with a stale mapping
  // would press the changed key and type q; one that follows the change finds no 'a' there and
  // binds it elsewhere.
  sink.post(KeyEvent{0, true, {}});
  sink.post(KeyEvent{0, false, {}});
  EXPECT_TRUE(window.waitUntil([&] { return !window.typed.empty(); }));
  EXPECT_EQ(window.typed, U"a");
}

TEST_F(XTestSinkTest, TakesTheDoubleClickIntervalFromTheSettingsManager) {
  // No settings manager is running yet, so the default applies.
  EXPECT_EQ(XTestInputEventSink().doubleClickInterval(), std::chrono::milliseconds(400));

  // A settings manager: owns _XSETTINGS_S0 and publishes the settings.
  xcb_connection_t* c = window.connection();
  auto atom = [&](const char* name) {
    // The 0 asks for the atom to be created if it does not exist yet.
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    free(r);
    return a;
  };
  const xcb_atom_t settings = atom("_XSETTINGS_SETTINGS");
  xcb_window_t manager = xcb_generate_id(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_create_window(c, 0, manager, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, 0, 0, nullptr);
  const auto bytes = settingsProperty({{"Net/DoubleClickTime", 250}}, true);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, manager, settings, settings, 8,
                      static_cast<std::uint32_t>(bytes.size()), bytes.data());
  xcb_set_selection_owner(c, manager, atom("_XSETTINGS_S0"), XCB_CURRENT_TIME);
  // The sink opens its own connection, so the property and the selection must have reached the
  // server before it looks.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // The interval is read only in the constructor, so a new sink is needed to see the setting.
  EXPECT_EQ(XTestInputEventSink().doubleClickInterval(), std::chrono::milliseconds(250));
}

// A 2420 × 1668 virtual display mirroring a 1920 × 1080 display shows it
// fitted in (2420 × 1360 at row 154). The host maps a device pixel onto the
// virtual display's bounds by their width, and the pointer back the same
// way, so the bounds reported while mirrored put a touch on the mirrored
// display where the device shows that place, and the cursor where the touch
// was; once mirroring ends a touch lands on the virtual display's own place.
TEST(XTestWhileMirroring, ATouchLandsWhereTheDeviceShowsTheMirroredDisplay) {
  tarnwick::testing::PrivateXServer server;
  auto displays = RandrDisplaySystem::connect(server.display());
  ASSERT_TRUE(displays);
  auto source = displays->createVirtualDisplay({.name = "Source", .vendorID = virtualDisplayVendor});
  ASSERT_TRUE(source && source->apply({.hiDPI = false, .width = 1920, .height = 1080, .refreshRate = 60}));
  auto display = displays->createVirtualDisplay({.name = "Device", .vendorID = virtualDisplayVendor});
  ASSERT_TRUE(display && display->apply({.hiDPI = false, .width = 2420, .height = 1668, .refreshRate = 60}));
  const DisplayID v = display->displayID();
  auto mirror = displays->beginConfiguration();
  mirror->configureMirror(v, source->displayID());
  ASSERT_EQ(mirror->complete(), 0);
  // Global coordinates are root coordinates here: the main display stands at the root's origin.
  ASSERT_EQ(displays->state(displays->mainDisplay())->rootBounds.x, 0);
  const DisplayRect shown = displays->state(source->displayID())->bounds;
  InputTestWindow window(8000, 4000);
  XTestInputEventSink sink(server.display());
  XFixesCursorSource cursor;
  const auto touch = [&](std::int64_t deviceX, std::int64_t deviceY) {
    const auto bounds = *displays->bounds(v);
    const DisplayMapping mapping(
        GlobalRect{double(bounds.x), double(bounds.y), double(bounds.width), double(bounds.height)}, 2420);
    const GlobalPoint at = mapping.globalPoint(deviceX, deviceY);
    window.buttons.clear();
    EXPECT_TRUE(sink.post(mouse(MouseEventType::leftMouseDown, MouseButton::left, {at.x, at.y})));
    EXPECT_TRUE(sink.post(mouse(MouseEventType::leftMouseUp, MouseButton::left, {at.x, at.y})));
    EXPECT_TRUE(window.waitUntil([&] { return window.buttons.size() >= 2; }));
    // The cursor position the device is sent.
    const auto pointer = cursor.pointerLocation();
    EXPECT_TRUE(pointer);
    const auto shownAt = pointer ? mapping.videoPoint(GlobalPoint{pointer->x, pointer->y})
                                 : std::pair<std::int64_t, std::int64_t>{-9, -9};
    EXPECT_NEAR(double(shownAt.first), double(deviceX), 1.5);
    EXPECT_NEAR(double(shownAt.second), double(deviceY), 1.5);
    return window.buttons.empty() ? std::pair{-1, -1} : std::pair{int(window.buttons[0].x), int(window.buttons[0].y)};
  };
  // Device pixels, and where the picture shows them on the mirrored display
  // (within a pixel: the window reports whole pixels).
  const struct {
    std::int64_t deviceX, deviceY;
    int x, y;
  } touches[] = {{1210, 834, 960, 540}, {242, 300, 192, 116}, {2300, 1500, 1825, 1069}};
  for (const auto& t : touches) {
    SCOPED_TRACE(::testing::Message() << t.deviceX << ", " << t.deviceY);
    const auto [x, y] = touch(t.deviceX, t.deviceY);
    EXPECT_NEAR(x, shown.x + t.x, 1);
    EXPECT_NEAR(y, shown.y + t.y, 1);
  }

  auto end = displays->beginConfiguration();
  end->configureMirror(v, 0);
  ASSERT_EQ(end->complete(), 0);
  const auto own = *displays->bounds(v);
  ASSERT_EQ(own.width, 2420);
  const auto [x, y] = touch(1210, 834);
  EXPECT_EQ(x, own.x + 1210);
  EXPECT_EQ(y, own.y + 834);
}

}  // namespace
}  // namespace tarnwick
