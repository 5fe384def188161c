/*
 * Feeds the injector video positions, buttons and key symbols and compares the exact events that
 * reach a recording sink. Time comes from a manual queue, so click intervals and the menu bar wait
 * are measured without real delays. Most expectations rest on the fixture's scale of two pixels a
 * point and its display origin at (100, 50): pixel (x, y) becomes the point (100 + x/2, 50 + y/2).
 * Table cases that depend on earlier clicks, flags or position build a fresh injector, and the
 * shared sink is emptied before the events of interest.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Platform/Input/Fake/FakeWindowList.h"
#include "Platform/Input/Fake/RecordingInputEventSink.h"
#include "RemoteCore/KeySym.h"
#include "TarnwickHost/Streaming/InputInjector.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Event = RecordingInputEventSink::Event;
using T = MouseEventType;
using B = MouseButton;

constexpr auto none = PointerButtons{};
constexpr auto left = PointerButtons::left;
constexpr auto right = PointerButtons::right;
constexpr auto middle = PointerButtons::middle;

// A display at (100, 50) of 1000 by 800 points, streamed 2000 pixels wide
// (two video pixels per point).
struct InjectorTest : ::testing::Test {
  // Declared before the injector, as are the sink, the window list and the bounds: members are
  // built in order, and the injector keeps references to them.
  ManualQueue queue;
  RecordingInputEventSink sink;
  FakeWindowList windows;
  GlobalRect bounds{100, 50, 1000, 800};
  // Bounds are read through the fixture at each call, and any display other than 7 gets an empty
  // rectangle.
  InputInjector injector{sink, windows, [this](std::uint32_t id) { return id == 7 ? bounds : GlobalRect{}; },
                         queue.clock()};
  InjectorTest() { injector.setDisplay(7, 2000); }

  static MouseEvent mouse(T type, B button, InputPoint at, std::int64_t clicks,
                          std::optional<MouseEvent::Delta> delta = std::nullopt, ModifierFlags flags = {}) {
    return MouseEvent{type, button, at, clicks, delta, flags};
  }
  // Leaves out plain moves, so that the click states of presses and releases line up with the
  // table; drags would stay in.
  std::vector<MouseEvent> clickEvents() {
    auto out = sink.only<MouseEvent>();
    std::erase_if(out, [](const MouseEvent& e) { return e.type == T::mouseMoved; });
    return out;
  }
};

// Each step waits, then sends the pointer at (x, y) video pixels with the
// buttons held; the expected click states are those of the presses and
// releases, in order.
TEST_F(InjectorTest, CountsClicksByButtonTimeAndDistance) {
  struct Step {
    Duration wait;
    std::int64_t x, y;
    PointerButtons buttons;
  };
  // Distances are in pixels, so 206 - 200 is 3 points and still a double click, while 12 is 6
  // points and too far. The times need the sink's interval to be above 200 ms and no more than 400
  // ms.
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::int64_t> clickStates;
  } cases[] = {
      {"double click 0.2 s apart and 3 points apart",
       {{0s, 200, 200, left}, {0s, 200, 200, none}, {200ms, 206, 200, left}, {0s, 206, 200, none}},
       {1, 1, 2, 2}},
      {"triple click",
       {{0s, 0, 0, left}, {0s, 0, 0, none}, {100ms, 0, 0, left}, {0s, 0, 0, none}, {100ms, 0, 0, left}},
       {1, 1, 2, 2, 3}},
      {"a right press in between starts again",
       {{0s, 0, 0, left}, {0s, 0, 0, none}, {50ms, 0, 0, right}, {0s, 0, 0, none}, {50ms, 0, 0, left}},
       {1, 1, 1, 1, 1}},
      {"more than 5 points apart", {{0s, 0, 0, left}, {0s, 0, 0, none}, {100ms, 12, 0, left}}, {1, 1, 1}},
      {"slower than the double-click interval", {{0s, 0, 0, left}, {0s, 0, 0, none}, {400ms, 0, 0, left}}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    // A fresh injector has no last click, so the first press of each case counts 1.
    InputInjector fresh(
        sink, windows, [this](std::uint32_t) { return bounds; }, queue.clock());
    fresh.setDisplay(7, 2000);
    sink.events.clear();
    for (const auto& s : c.steps) {
      queue.advance(s.wait);
      fresh.pointer(s.x, s.y, s.buttons);
    }
    std::vector<std::int64_t> states;
    for (const auto& e : clickEvents()) states.push_back(e.clickState);
    EXPECT_EQ(states, c.clickStates) << c.name;
  }
}

TEST_F(InjectorTest, ButtonChangesAreWalkedLeftRightMiddleAtTheNewPoint) {
  // The first call moves the pointer to the display's origin; that move is cleared so that the
  // button events stand alone.
  injector.pointer(0, 0, none);
  sink.events.clear();
  injector.pointer(400, 200, left | right | middle);  // also moves: only the presses are posted
  injector.pointer(400, 200, none);
  // Pixel (400, 200) is 200 points right of the origin and 100 below it. Each press is of another
  // button than the one before, so all counts stay 1.
  const InputPoint p{300, 150};
  EXPECT_EQ(sink.only<MouseEvent>(), (std::vector<MouseEvent>{
                                         mouse(T::leftMouseDown, B::left, p, 1),
                                         mouse(T::rightMouseDown, B::right, p, 1),
                                         mouse(T::otherMouseDown, B::center, p, 1),
                                         mouse(T::leftMouseUp, B::left, p, 1),
                                         mouse(T::rightMouseUp, B::right, p, 1),
                                         mouse(T::otherMouseUp, B::center, p, 1),
                                     }));
  EXPECT_EQ(injector.position(), (GlobalPoint{300, 150}));
}

TEST_F(InjectorTest, MovesAndDragsCarryDeltasAndTheDragCarriesTheClickCount) {
  // The last row holds two buttons and still expects a single left drag. A plain move carries
  // click state 0, a drag the count of its press.
  const struct {
    PointerButtons held;
    MouseEvent expected;
  } cases[] = {
      {none, mouse(T::mouseMoved, B::left, {103, 52.5}, 0, MouseEvent::Delta{3, 3})},
      {left, mouse(T::leftMouseDragged, B::left, {103, 52.5}, 1, MouseEvent::Delta{3, 3})},
      {right, mouse(T::rightMouseDragged, B::right, {103, 52.5}, 1, MouseEvent::Delta{3, 3})},
      {middle, mouse(T::otherMouseDragged, B::center, {103, 52.5}, 1, MouseEvent::Delta{3, 3})},
      {left | right, mouse(T::leftMouseDragged, B::left, {103, 52.5}, 1, MouseEvent::Delta{3, 3})},
  };
  for (const auto& c : cases) {
    InputInjector fresh(
        sink, windows, [this](std::uint32_t) { return bounds; }, queue.clock());
    fresh.setDisplay(7, 2000);
    fresh.pointer(0, 0, c.held);  // a press at (100, 50)
    sink.events.clear();
    fresh.pointer(6, 5, c.held);  // (103, 52.5): the delta 2.5 rounds away from zero
    fresh.pointer(6, 5, c.held);  // unchanged: nothing
    EXPECT_EQ(sink.only<MouseEvent>(), std::vector<MouseEvent>{c.expected});
  }
  // Deltas from a position far outside the display saturate instead of overflowing.
  injector.setDisplay(7, 1000);
  sink.events.clear();
  injector.pointer(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), none);
  injector.pointer(0, 0, none);
  ASSERT_EQ(sink.only<MouseEvent>().size(), 2u);
  // Coming back from far right and far above, the delta goes beyond int64 to the left and
  // downwards, so it stops at the smallest and the largest value.
  EXPECT_EQ(sink.only<MouseEvent>()[1].delta,
            (MouseEvent::Delta{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}));
}

TEST_F(InjectorTest, ScrollCarriesRemaindersAndMapsPhases) {
  injector.pointer(0, 0, none);
  sink.events.clear();
  // Empties the sink as it reads, so each check sees just the wheels posted since the previous
  // one.
  auto wheels = [&] {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (const auto& e : sink.only<ScrollEvent>()) out.emplace_back(e.wheel1, e.wheel2);
    sink.events.clear();
    return out;
  };
  using W = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // Scale 2: 0.8 video pixels are 0.4 points.
  injector.scroll(0, 0, 0, 0.8, ScrollPhase::changed);
  // Two scrolls of 0.4 points make 0.8, still less than a whole point, so nothing is posted yet.
  injector.scroll(0, 0, 0, 0.8, ScrollPhase::changed);
  EXPECT_EQ(wheels(), W{});
  // The third reaches -1.2: one whole point goes out and -0.2 is carried on.
  injector.scroll(0, 0, 0, 0.8, ScrollPhase::changed);
  EXPECT_EQ(wheels(), (W{{-1, 0}}));
  EXPECT_NEAR(injector.scrollRemainder().y, -0.2, 1e-9);
  // The end is posted with zero wheels, and the carried -0.2 is discarded.
  injector.scroll(0, 0, 0, 0, ScrollPhase::ended);
  EXPECT_EQ(wheels(), (W{{0, 0}}));
  EXPECT_EQ(injector.scrollRemainder(), (GlobalPoint{0, 0}));
  // Horizontal, and upwards.
  injector.scroll(0, 0, -5, 3, ScrollPhase::none);
  // Wheel 1 is vertical: 3 pixels up the scale are -1.5 points, posted as -1. Wheel 2 is
  // horizontal: -5 pixels are +2.5 points, posted as 2 with 0.5 left over.
  EXPECT_EQ(wheels(), (W{{-1, 2}}));
  EXPECT_NEAR(injector.scrollRemainder().x, 0.5, 1e-9);

  const struct {
    ScrollPhase phase;
    bool postsWithoutMovement;
    std::optional<std::uint8_t> scrollPhase, momentumPhase;
  } phases[] = {
      {ScrollPhase::none, false, std::nullopt, std::nullopt},
      {ScrollPhase::began, true, 1, 0},
      {ScrollPhase::changed, false, 2, 0},
      {ScrollPhase::ended, true, 4, 0},
      {ScrollPhase::momentumBegan, true, 0, 1},
      {ScrollPhase::momentum, false, 0, 2},
      {ScrollPhase::momentumEnded, true, 0, 3},
  };
  for (const auto& c : phases) {
    sink.events.clear();
    injector.scroll(0, 0, 0, 0, c.phase);
    EXPECT_EQ(sink.only<ScrollEvent>().size(), c.postsWithoutMovement ? 1u : 0u);
    // Four pixels are two whole points, enough to post in every phase whatever fraction is
    // carried.
    injector.scroll(0, 0, 0, 4, c.phase);
    const auto posted = sink.only<ScrollEvent>();
    ASSERT_FALSE(posted.empty());
    // The last event is checked because phases that post without movement have already put a zero
    // event in the sink.
    EXPECT_EQ(posted.back().scrollPhase, c.scrollPhase);
    EXPECT_EQ(posted.back().momentumPhase, c.momentumPhase);
    EXPECT_EQ(posted.back().isContinuous, c.phase != ScrollPhase::none);
  }
}

TEST_F(InjectorTest, ScrollMovesThePointerFirstAndDropsAmountsThatCannotBePosted) {
  injector.scroll(20, 40, 0, 4, ScrollPhase::none);
  // The pointer starts at (0, 0), so the move to (110, 70) has a delta of the same size. Four
  // pixels down give a wheel of -2.
  EXPECT_EQ(sink.events, (std::vector<Event>{mouse(T::mouseMoved, B::left, {110, 70}, 0, MouseEvent::Delta{110, 70}),
                                             ScrollEvent{-2, 0, false, std::nullopt, std::nullopt, {}}}));
  sink.events.clear();
  // NaN and infinity are dropped at the start of scroll; 1e12 pixels are finite but far beyond a
  // 32-bit wheel. The position is the one already reached, so no move is posted either.
  for (double bad : {std::nan(""), double(INFINITY), 1e12}) injector.scroll(20, 40, 0, bad, ScrollPhase::changed);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(injector.scrollRemainder(), (GlobalPoint{0, 0}));
}

TEST_F(InjectorTest, AnEndedScrollThatCannotBePostedKeepsItsRemainder) {
  // Leaves -0.3 points behind. This call also moves the pointer while the sink still accepts
  // events, so the refused end below is the only refusal.
  injector.scroll(0, 0, 0, 0.6, ScrollPhase::changed);
  sink.failsPosting = true;
  injector.scroll(0, 0, 0, 0, ScrollPhase::ended);
  EXPECT_EQ(sink.refused, 1u);
  EXPECT_NEAR(injector.scrollRemainder().y, -0.3, 1e-9);
}

TEST_F(InjectorTest, ModifiersKeepTheirFlags) {
  const auto shift = ModifierFlags::shift;
  const auto caps = ModifierFlags::capsLock;
  // In the second case the right Shift is still down when the left one is released, yet the flag
  // is gone from the event. In the third, Shift appears on the character's own events without a
  // Shift key having been pressed.
  const struct {
    const char* name;
    std::vector<std::pair<KeySym, bool>> presses;
    std::vector<KeyEvent> posted;
  } cases[] = {
      {"caps lock toggles on press only",
       {{KeySym::capsLock, true}, {KeySym::capsLock, false}, {KeySym::capsLock, true}, {KeySym::capsLock, false}},
       {{57, true, caps}, {57, false, caps}, {57, true, {}}, {57, false, {}}}},
      {"either key of a pair clears the flag",
       {{KeySym::leftShift, true}, {KeySym::rightShift, true}, {KeySym::leftShift, false}},
       {{56, true, shift}, {60, true, shift}, {56, false, {}}}},
      {"a shifted character adds Shift to its own event",
       {{KeySym(0x41), true}, {KeySym(0x41), false}},
       {{0, true, shift}, {0, false, shift}}},
      {"held modifiers go on ordinary keys",
       {{KeySym::leftControl, true}, {KeySym(0x63), true}},
       {{59, true, ModifierFlags::control}, {8, true, ModifierFlags::control}}},
  };
  for (const auto& c : cases) {
    // Key input never asks for the display's bounds, so no callback is needed here.
    InputInjector fresh(sink, windows, nullptr, queue.clock());
    sink.events.clear();
    for (auto [k, down] : c.presses) fresh.key(k.rawValue, down);
    EXPECT_EQ(sink.only<KeyEvent>(), c.posted) << c.name;
  }
  injector.key(0x41, true);
  // The capital letter's Shift was lent to its event and is not kept as a held modifier.
  EXPECT_EQ(injector.flags(), ModifierFlags{});
  EXPECT_EQ(injector.heldKeys(), (std::map<std::uint32_t, std::uint16_t>{{0x41, 0}}));
}

TEST_F(InjectorTest, CharactersWithoutAKeyAreTypedAsTextAndUnusableSymbolsDoNothing) {
  // Shift is held to show that text events are the same with a modifier down; they carry no flags.
  injector.key(KeySym::leftShift.rawValue, true);
  sink.events.clear();
  // Symbols of this form are a Unicode code point plus 0x01000000, here U+20AC, the euro sign.
  injector.key(0x010020AC, true);
  injector.key(0x010020AC, false);
  EXPECT_EQ(sink.events, (std::vector<Event>{TextEvent{U"€", true}, TextEvent{U"€", false}}));
  EXPECT_TRUE(injector.heldKeys().empty());
  sink.events.clear();
  // The key map has no entry for these symbols, so key returns before it posts or records
  // anything.
  for (std::uint32_t unusable : {0x09u, 0x1A1u, 0xFF8Du, 0x0100D800u}) injector.key(unusable, true);
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(InjectorTest, ReleaseAllLetsGoOfKeysButtonsAndEveryModifier) {
  injector.pointer(10, 10, none);
  injector.key(KeySym::leftShift.rawValue, true);
  injector.key(KeySym::rightControl.rawValue, true);
  injector.key(KeySym::capsLock.rawValue, true);  // held down, not yet released
  injector.key(0x78, true);                       // x
  injector.key(0xE9, true);                       // é, typed as text
  // A press at (110, 60) and a drag to (120, 60), so the release below is expected at the dragged
  // position with the press's count of 1.
  injector.pointer(20, 20, left);
  injector.pointer(40, 20, left);
  sink.events.clear();

  injector.releaseAll();
  // All three flags are still set while the key and the button are released; then each modifier
  // takes its own flag away. Modifiers go in the order of their key symbols, which is why key code
  // 62 comes before 57. Caps Lock keeps its flag in its own release event, and the flags are
  // cleared after it.
  const auto heldFlags = ModifierFlags::shift | ModifierFlags::control | ModifierFlags::capsLock;
  EXPECT_EQ(sink.events, (std::vector<Event>{
                             KeyEvent{7, false, heldFlags},
                             TextEvent{U"é", false},
                             mouse(T::leftMouseUp, B::left, {120, 60}, 1, std::nullopt, heldFlags),
                             KeyEvent{56, false, ModifierFlags::control | ModifierFlags::capsLock},
                             KeyEvent{62, false, ModifierFlags::capsLock},
                             KeyEvent{57, false, ModifierFlags::capsLock},
                         }));
  EXPECT_EQ(injector.flags(), ModifierFlags{});
  EXPECT_TRUE(injector.heldKeys().empty());
  EXPECT_TRUE(injector.heldModifiers().empty());
  EXPECT_TRUE(injector.heldText().empty());
  EXPECT_EQ(injector.buttons(), none);
  EXPECT_EQ(injector.position(), (GlobalPoint{120, 60}));

  sink.events.clear();
  // The held maps and the button set were emptied by the first call, so a second one posts
  // nothing.
  injector.releaseAll();  // nothing left
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(InjectorTest, MagnifyMovesWhenNeededAndMapsPhases) {
  injector.pointer(0, 0, none);
  sink.events.clear();
  // The pointer is already there, so the zoom comes without a move. 0.25 is exact as a float and
  // compares equal after widening to double.
  injector.magnify(0, 0, 0.25f, ScrollPhase::began);
  EXPECT_EQ(sink.events, (std::vector<Event>{ZoomEvent{{100, 50}, GesturePhase::began, 0.25, {}}}));

  const struct {
    ScrollPhase phase;
    GesturePhase expected;
  } cases[] = {{ScrollPhase::began, GesturePhase::began},          {ScrollPhase::ended, GesturePhase::ended},
               {ScrollPhase::none, GesturePhase::changed},         {ScrollPhase::changed, GesturePhase::changed},
               {ScrollPhase::momentum, GesturePhase::changed},     {ScrollPhase::momentumBegan, GesturePhase::changed},
               {ScrollPhase::momentumEnded, GesturePhase::changed}};
  for (const auto& c : cases) {
    sink.events.clear();
    injector.magnify(0, 0, 0.1f, c.phase);
    // Just the phase is compared, as 0.1f widened to double is not equal to 0.1.
    EXPECT_EQ(sink.only<ZoomEvent>().at(0).phase, c.expected);
  }

  injector.key(KeySym::leftAlt.rawValue, true);
  sink.events.clear();
  injector.pointer(0, 0, left);
  injector.magnify(10, 4, 0.5f, ScrollPhase::changed);  // a plain move whatever is held
  injector.magnify(10, 4, NAN, ScrollPhase::changed);   // dropped
  const auto opt = ModifierFlags::option;
  // Pixel (10, 4) is the point (105, 52). The left button is down, yet the move is a plain one
  // with click state 0, and the step that is not a number adds no event.
  EXPECT_EQ(sink.events, (std::vector<Event>{mouse(T::leftMouseDown, B::left, {100, 50}, 1, std::nullopt, opt),
                                             mouse(T::mouseMoved, B::left, {105, 52}, 0, MouseEvent::Delta{5, 2}, opt),
                                             ZoomEvent{{105, 52}, GesturePhase::changed, 0.5, opt}}));
}

// A window that passes every menu bar condition for a display at (100, 50) when the menu level is
// 24; y moves its top edge.
WindowInfo menuBar(double y = 50) { return WindowInfo{24, "Window Server", WindowInfo::Bounds{100, y, 1000, 24}}; }

TEST(InputInjectorMenuBar, TellsTheMenuBarWindow) {
  const GlobalRect b{100, 50, 1000, 800};
  // Changes one property of a valid bar, so each failing row tests a single condition.
  auto with = [](auto change) {
    WindowInfo w = menuBar();
    change(w);
    return w;
  };
  // The rows with 48.5, 49, 89.9 and 90 probe both ends of the accepted range of top edges. A bar
  // 1000 points wide at x = -900 ends exactly at the display's left edge and fails; at -899 it
  // overlaps by one point and passes.
  const struct {
    WindowInfo window;
    bool expected;
  } cases[] = {
      {menuBar(), true},
      {menuBar(49), true},
      {menuBar(48.5), false},
      {menuBar(89.9), true},
      {menuBar(90), false},
      {with([](WindowInfo& w) { w.layer = 0; }), false},
      {with([](WindowInfo& w) { w.layer.reset(); }), false},
      {with([](WindowInfo& w) { w.ownerName = "Dock"; }), false},
      {with([](WindowInfo& w) { w.bounds.reset(); }), false},
      {with([](WindowInfo& w) { w.bounds->x = 1100; }), false},  // starts at the display's right edge
      {with([](WindowInfo& w) { w.bounds->x = -900; }), false},  // ends at its left edge
      {with([](WindowInfo& w) { w.bounds->x = -899; }), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InputInjector::isMenuBarWindow(c.window, b, 24), c.expected)
        << c.window.bounds.value_or(WindowInfo::Bounds{}).x;
}

TEST_F(InjectorTest, APressNearTheTopEdgeBringsOutAHiddenMenuBarFirst) {
  // The script's first entry answers the check made before the pointer moves and the following
  // ones answer the polls, so three empty lists and then a bar mean three polls. A y of 20 pixels
  // is 10 points below the edge; 80 pixels are 40 points, just outside the reach.
  const struct {
    const char* name;
    std::int64_t y;
    PointerButtons buttons;
    std::vector<std::optional<std::vector<WindowInfo>>> script;
    bool moves;
    Duration waited;
  } cases[] = {
      {"hidden, never shows", 20, left, {std::vector<WindowInfo>{}}, true, 25 * 40ms + 120ms},
      {"shows after three polls",
       20,
       left,
       {std::vector<WindowInfo>{}, std::vector<WindowInfo>{}, std::vector<WindowInfo>{}, std::vector{menuBar()}},
       true,
       3 * 40ms + 120ms},
      {"already shown", 20, left, {std::vector{menuBar()}}, false, 0ms},
      {"no window list", 20, left, {std::nullopt}, false, 0ms},
      {"40 points below the edge", 80, left, {std::vector<WindowInfo>{}}, false, 0ms},
      {"no new press", 20, none, {std::vector<WindowInfo>{}}, false, 0ms},
  };
  for (const auto& c : cases) {
    windows.script = c.script;
    windows.queries = 0;
    InputInjector fresh(
        sink, windows, [this](std::uint32_t) { return bounds; }, queue.clock());
    fresh.setDisplay(7, 2000);
    // Puts the pointer at (250, 200), so the jump to the top edge above pixel x = 60, at (130,
    // 50), has a delta of (-120, -150).
    fresh.pointer(300, 300, none);
    sink.events.clear();
    const TimePoint start = queue.clock().now();
    auto task = spawn(queue, fresh.revealMenuBar(60, c.y, c.buttons));
    // Starts the coroutine up to its first wait. The clock then advances in steps of 10 ms, which
    // divide both 40 and 120 ms, so the measured total is exact.
    queue.runUntilIdle();
    while (!task.isDone()) queue.advance(10ms);
    EXPECT_EQ(queue.clock().now() - start, c.waited) << c.name;
    if (c.moves) {
      EXPECT_EQ(sink.events,
                (std::vector<Event>{mouse(T::mouseMoved, B::left, {130, 50}, 0, MouseEvent::Delta{-120, -150})}))
          << c.name;
      // The edge point becomes the stored position, from which the press that follows is measured.
      EXPECT_EQ(fresh.position(), (GlobalPoint{130, 50}));
    } else {
      EXPECT_TRUE(sink.events.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick
