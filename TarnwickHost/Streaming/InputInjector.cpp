/*
 * Turns remote input messages into desktop events posted to a sink. Each position goes through
 * mapping() to global points, is compared with the last position and buttons, and becomes a move,
 * drag, press or release. Scrolls carry fractions from one message to the next, and keys are
 * recorded by key symbol while down, so releaseAll can replay their releases through key(). The
 * helpers that post read the old position and buttons, so callers update those fields only
 * afterwards.
 */
#include "TarnwickHost/Streaming/InputInjector.h"

#include <array>
#include <asio/this_coro.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "Base/Coroutines.h"
#include "TarnwickHost/Streaming/KeyMap.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Ties one button bit to the button and event types posted when that bit changes.
struct ButtonRow {
  PointerButtons bit;
  MouseButton button;
  MouseEventType press;
  MouseEventType release;
};

// Walked in this order: left, right, middle.
constexpr std::array<ButtonRow, 3> buttonTable{{
    {PointerButtons::left, MouseButton::left, MouseEventType::leftMouseDown, MouseEventType::leftMouseUp},
    {PointerButtons::right, MouseButton::right, MouseEventType::rightMouseDown, MouseEventType::rightMouseUp},
    {PointerButtons::middle, MouseButton::center, MouseEventType::otherMouseDown, MouseEventType::otherMouseUp},
}};

// Two presses farther apart than this (in points) are separate clicks.
constexpr double clickDistance = 5.0;
// How close to the top edge (in points) a press brings out the menu bar.
constexpr double menuBarReach = 40.0;

// A distance in whole points, halves away from zero. A client can send
// positions far outside the display, so the result saturates instead of
// overflowing.
std::int64_t wholePoints(double distance) {
  // As a double this literal rounds to 2^63, one above the largest 64-bit integer, so the test
  // below must be >= to keep llround in range.
  constexpr double limit = 9223372036854775807.0;
  // Comes first because NaN fails both range comparisons and would reach llround.
  if (std::isnan(distance)) return 0;
  if (distance >= limit) return std::numeric_limits<std::int64_t>::max();
  if (distance <= -limit) return std::numeric_limits<std::int64_t>::min();
  return std::llround(distance);
}

// Truncates toward zero into a wheel amount; none when it does not fit.
std::optional<std::int32_t> wheelAmount(double value) {
  const double whole = std::trunc(value);
  // Written as a negated range check so that NaN, which fails every comparison, is refused as
  // well. A value of -3.7 becomes -3.
  if (!(whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  return static_cast<std::int32_t>(whole);
}

InputPoint at(GlobalPoint p) { return {p.x, p.y}; }

// The absolute width keeps this edge from falling left of minX() when a width is negative.
double maxX(const GlobalRect& r) { return r.minX() + std::abs(r.width); }

}  // namespace

InputInjector::InputInjector(InputEventSink& sink, const WindowList& windows, DisplayBounds displayBounds,
                             const Clock& clock)
    : sink_(sink), windows_(windows), displayBounds_(std::move(displayBounds)), clock_(clock) {}

// sink_ refers to the object ownedSink_ holds, so ownedSink_ must stay declared before it in the
// class. The pointer must not be null, since it is dereferenced here.
InputInjector::InputInjector(std::unique_ptr<InputEventSink> sink, const WindowList& windows,
                             DisplayBounds displayBounds, const Clock& clock)
    : ownedSink_(std::move(sink)),
      sink_(*ownedSink_),
      windows_(windows),
      displayBounds_(std::move(displayBounds)),
      clock_(clock) {}

void InputInjector::setDisplay(std::uint32_t displayID, std::int64_t pixelWidth) {
  displayID_ = displayID;
  pixelWidth_ = pixelWidth;
}

// Without a bounds function the mapping is built on an empty rectangle.
DisplayMapping InputInjector::mapping() const {
  // Read per event, so a rearranged display takes effect at once.
  return DisplayMapping(displayBounds_ ? displayBounds_(displayID_) : GlobalRect{}, pixelWidth_);
}

// The delta is measured from position_, so the caller must set position_ after this call, not
// before. Going from (100, 50) to (103.5, 49) gives a delta of (4, -1).
void InputInjector::postMove(GlobalPoint p, MouseEventType type, MouseButton button, std::int64_t clickState) {
  MouseEvent e{type,
               button,
               at(p),
               clickState,
               MouseEvent::Delta{wholePoints(p.x - position_.x), wholePoints(p.y - position_.y)},
               flags_};
  sink_.post(e);
}

// Posts one event for each button that differs between buttons_ and newButtons, and leaves
// buttons_ for the caller to update. Presses of one button that follow each other closely in time
// and place count 1, 2, 3; another button, a long pause or a distant point starts again at 1.
void InputInjector::postButtonChanges(GlobalPoint p, PointerButtons newButtons) {
  for (const auto& row : buttonTable) {
    const bool wasDown = buttons_.contains(row.bit);
    const bool isDown = newButtons.contains(row.bit);
    if (wasDown == isDown) continue;
    std::int64_t count = 1;
    MouseEventType type;
    if (!isDown) {
      type = row.release;
      // A release repeats the count of the latest press, so both halves of a double click report
      // 2.
      if (lastClick_) count = lastClick_->count;
    } else {
      type = row.press;
      const TimePoint now = clock_.now();
      // Compared with the previous press, not the first of the series. Both limits are strict: a
      // press 3 points across and 4 down is exactly 5 away and starts a new count.
      if (lastClick_ && lastClick_->button == row.button && now - lastClick_->time < sink_.doubleClickInterval() &&
          std::hypot(lastClick_->point.x - p.x, lastClick_->point.y - p.y) < clickDistance)
        count = lastClick_->count + 1;
      lastClick_ = Click{now, row.button, p, count};
    }
    sink_.post(MouseEvent{type, row.button, at(p), count > 0 ? count : 0, std::nullopt, flags_});
  }
}

void InputInjector::pointer(std::int64_t x, std::int64_t y, PointerButtons newButtons) {
  const GlobalPoint p = mapping().globalPoint(x, y);
  // A message that changes buttons posts no separate move, because the button event itself carries
  // the new location.
  if (newButtons != buttons_) {
    postButtonChanges(p, newButtons);
  } else if (p != position_) {
    // A drag keeps the count of the press before it, so dragging after a double click reports 2.
    const std::int64_t dragCount = lastClick_ ? lastClick_->count : 1;
    // With several buttons held, the drag is reported for one alone: left before right before
    // middle.
    if (buttons_.contains(PointerButtons::left)) {
      postMove(p, MouseEventType::leftMouseDragged, MouseButton::left, dragCount);
    } else if (buttons_.contains(PointerButtons::right)) {
      postMove(p, MouseEventType::rightMouseDragged, MouseButton::right, dragCount);
    } else if (buttons_.contains(PointerButtons::middle)) {
      postMove(p, MouseEventType::otherMouseDragged, MouseButton::center, dragCount);
    } else {
      postMove(p, MouseEventType::mouseMoved, MouseButton::left, 0);
    }
  }
  // Updated last, since the posts above compare against the old values.
  buttons_ = newButtons;
  position_ = p;
}

// Accepts a window whose top lies from 1 point above the display's top to just under 40 below it.
// The horizontal test is strict, so on a display spanning 0 to 1920 a window starting at 1920
// belongs to the neighbour.
bool InputInjector::isMenuBarWindow(const WindowInfo& window, GlobalRect b, std::int64_t mainMenuLevel) {
  if (window.layer != mainMenuLevel) return false;
  if (window.ownerName != WindowList::desktopOwnerName) return false;
  if (!window.bounds) return false;
  const GlobalRect r{window.bounds->x, window.bounds->y, window.bounds->width, window.bounds->height};
  return r.minY() >= b.minY() - 1.0 && r.minY() < b.minY() + menuBarReach && maxX(r) > b.minX() && r.minX() < maxX(b);
}

asio::awaitable<void> InputInjector::revealMenuBar(std::int64_t x, std::int64_t y, PointerButtons newButtons) {
  // Goes on only for a button that is newly down. This relies on buttons_ still holding the state
  // before the matching pointer call.
  if (newButtons.subtracting(buttons_).isEmpty()) co_return;
  const DisplayMapping m = mapping();
  const GlobalPoint p = m.globalPoint(x, y);
  const GlobalRect b = m.bounds;
  if (p.y - b.minY() >= menuBarReach) co_return;

  auto windows = windows_.onScreenWindows();
  if (!windows) co_return;
  const std::int64_t level = windows_.mainMenuWindowLevel();
  auto menuBarShown = [&](const std::vector<WindowInfo>& list) {
    for (const auto& w : list)
      if (isMenuBarWindow(w, b, level)) return true;
    return false;
  };
  if (menuBarShown(*windows)) co_return;

  // Moves the pointer straight up to the display's top edge, keeping its x, since touching that
  // edge is what brings out a hidden menu bar.
  const GlobalPoint edge{p.x, b.minY()};
  postMove(edge,
           buttons_.contains(PointerButtons::left) ? MouseEventType::leftMouseDragged : MouseEventType::mouseMoved,
           MouseButton::left, 0);
  position_ = edge;

  // A cancelled sleep only cuts that wait short; the steps still run.
  co_await asio::this_coro::throw_if_cancelled(false);
  // Checks up to 25 times, 40 ms apart, so about a second at most. A bar seen on the third check
  // costs 120 ms here plus the closing 120 ms. An unavailable window list also ends the loop.
  for (int attempt = 0; attempt < 25; ++attempt) {
    co_await sleepFor(40ms);
    windows = windows_.onScreenWindows();
    if (!windows || menuBarShown(*windows)) break;
  }
  co_await sleepFor(120ms);
}

void InputInjector::scroll(std::int64_t x, std::int64_t y, double deltaX, double deltaY, ScrollPhase phase) {
  // An infinite or NaN delta would otherwise stay in the remainder and spoil later scrolls.
  if (!std::isfinite(deltaX) || !std::isfinite(deltaY)) return;
  const DisplayMapping m = mapping();
  const GlobalPoint p = m.globalPoint(x, y);
  if (p != position_) {
    postMove(p, buttons_.contains(PointerButtons::left) ? MouseEventType::leftMouseDragged : MouseEventType::mouseMoved,
             MouseButton::left, 0);
    position_ = p;
  }

  // Converts video pixels to points and flips the sign. At scale 2 with no remainder, a deltaY of
  // 5 gives -2.5: the wheel gets -2 and -0.5 is kept. A following deltaY of 1 makes that -1, which
  // posts -1 and leaves nothing.
  const double s = m.scale();
  const GlobalPoint remainder{scrollRemainder_.x - deltaX / s, scrollRemainder_.y - deltaY / s};
  const auto wheelX = wheelAmount(remainder.x);
  const auto wheelY = wheelAmount(remainder.y);
  // Returns before the new remainder is stored, so a dropped scroll leaves the old one untouched.
  if (!wheelX || !wheelY) return;
  scrollRemainder_ = remainder;

  // The start and end of a gesture are posted even with zero movement, so that the gesture is
  // opened and closed.
  const bool postsWithoutMovement = phase == ScrollPhase::began || phase == ScrollPhase::ended ||
                                    phase == ScrollPhase::momentumBegan || phase == ScrollPhase::momentumEnded;
  // The remainder is already stored, so movements too small to post add up.
  if (!postsWithoutMovement && *wheelX == 0 && *wheelY == 0) return;

  scrollRemainder_.x -= *wheelX;
  scrollRemainder_.y -= *wheelY;
  ScrollEvent e{*wheelY, *wheelX, false, std::nullopt, std::nullopt, flags_};
  if (phase != ScrollPhase::none) {
    // Scroll phase (began 1, changed 2, ended 4) and momentum phase
    // (began 1, continuing 2, ended 3) of each gesture phase.
    static constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 7> phases{
        {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {0, 1}, {0, 2}, {0, 3}}};
    // Indexed by the enumerator's value, so the rows must stay in the order of ScrollPhase.
    const auto [scrollPhase, momentumPhase] = phases[static_cast<std::size_t>(phase)];
    e.isContinuous = true;
    e.scrollPhase = scrollPhase;
    e.momentumPhase = momentumPhase;
  }
  const bool posted = sink_.post(e);
  // Drops the leftover fraction so it does not leak into the next gesture, but only if the sink
  // reported the event as posted.
  if (posted && (phase == ScrollPhase::ended || phase == ScrollPhase::momentumEnded)) scrollRemainder_ = {};
}

void InputInjector::key(std::uint32_t keysym, bool isDown) {
  // A key symbol with no entry is ignored: nothing is posted or recorded.
  const auto entry = KeyMap::entry(keysym);
  if (!entry) return;
  if (const auto* modifier = std::get_if<KeyMap::Modifier>(&*entry)) {
    if (modifier->flag == ModifierFlags::capsLock) {
      // Caps Lock toggles on each press; its release changes nothing.
      if (isDown) flags_ = flags_ ^ ModifierFlags::capsLock;
    } else if (isDown) {
      flags_.insert(modifier->flag);
    } else {
      // Both keys of a pair share one flag, so releasing either clears it.
      flags_.remove(modifier->flag);
    }
    if (isDown) {
      heldModifiers_[keysym] = modifier->keyCode;
    } else {
      heldModifiers_.erase(keysym);
    }
    // Sent after flags_ changed, so a Shift press already carries the shift flag and its release
    // no longer does.
    sink_.post(KeyEvent{modifier->keyCode, isDown, flags_});
  } else if (const auto* k = std::get_if<KeyMap::Key>(&*entry)) {
    if (isDown) {
      heldKeys_[keysym] = k->keyCode;
    } else {
      heldKeys_.erase(keysym);
    }
    // The added shift applies to this event alone; flags_ keeps only what modifier keys set.
    sink_.post(KeyEvent{k->keyCode, isDown, k->needsShift ? flags_ | ModifierFlags::shift : flags_});
  } else {
    const auto& text = std::get<KeyMap::Text>(*entry).text;
    if (isDown) {
      heldText_[keysym] = text;
    } else {
      heldText_.erase(keysym);
    }
    sink_.post(TextEvent{text, isDown});
  }
}

void InputInjector::magnify(std::int64_t x, std::int64_t y, float delta, ScrollPhase phase) {
  if (!std::isfinite(delta)) return;
  const GlobalPoint p = mapping().globalPoint(x, y);
  if (p != position_) {
    postMove(p, MouseEventType::mouseMoved, MouseButton::left, 0);
    position_ = p;
  }
  // Phases other than began and ended, momentum ones included, count as a change.
  const GesturePhase gesturePhase = phase == ScrollPhase::began   ? GesturePhase::began
                                    : phase == ScrollPhase::ended ? GesturePhase::ended
                                                                  : GesturePhase::changed;
  sink_.post(ZoomEvent{at(p), gesturePhase, static_cast<double>(delta), flags_});
}

// Releases ordinary keys, text and buttons before modifiers, so their events still carry the
// modifiers held with them. A second call posts nothing, because nothing is recorded as held by
// then.
void InputInjector::releaseAll() {
  // Walks a copy, because key() erases from the map and would invalidate the loop's iterator.
  const auto keys = heldKeys_;
  for (const auto& [keysym, keyCode] : keys) key(keysym, false);
  // Characters typed as text are keys on the desktop too.
  const auto text = heldText_;
  for (const auto& [keysym, characters] : text) key(keysym, false);
  if (!buttons_.isEmpty()) {
    postButtonChanges(position_, PointerButtons{});
    buttons_ = PointerButtons{};
  }
  // Every modifier key still down is let go too, so no Shift or Control
  // stays pressed on the desktop after the session.
  const auto modifiers = heldModifiers_;
  for (const auto& [keysym, keyCode] : modifiers) key(keysym, false);
  // Also clears Caps Lock, which a key release leaves set.
  flags_ = ModifierFlags{};
}

}  // namespace tarnwick
