/*
 * Turns mouse, key, text, scroll and zoom events into XTEST fake input on one X connection. The
 * post methods queue requests through fake and send them with a single flush at the end. Keysyms
 * are looked up in a local copy of the server's keyboard mapping, which key and text events bring
 * up to date first; a character the mapping lacks is bound to a keycode that was empty at the
 * start. Presses are remembered by keycode or button, so the matching up event releases the same
 * one and the destructor lets go of the rest and clears the borrowed keycodes.
 */
#include "Platform/Input/Linux/XTestInputEventSink.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Base/Error.h"
#include "Platform/Input/InputError.h"
#include "Platform/Input/Linux/KeyInjection.h"
#include "Platform/Input/Linux/WheelSteps.h"
#include "Platform/Input/Linux/XSettings.h"
#include "Platform/Input/VirtualKeys.h"

namespace tarnwick {
namespace {

using namespace keysym;
constexpr std::uint32_t noSymbol = 0;

// The keysyms to look for in the keyboard mapping for a virtual key, in
// order of preference: each of its own, followed by its left-hand twin's in
// the same place (Super_R, Super_L, Meta_R, Meta_L); Command is Super (or
// Meta). 0 ends the list.
std::array<std::uint32_t, 4> keysymsToTry(const VirtualKey& k) {
  std::array<std::uint32_t, 4> symbols{};
  const VirtualKey* twin = k.leftHand == VirtualKey::noKey ? nullptr : findVirtualKey(k.leftHand);
  std::size_t n = 0;
  for (std::size_t i = 0; i < k.keysyms.size() && k.keysyms[i] != noSymbol; ++i) {
    symbols[n++] = k.keysyms[i];
    if (twin && twin->keysyms[i] != noSymbol) symbols[n++] = twin->keysyms[i];
  }
  return symbols;
}

// X positions are 16-bit, and casting NaN or an out-of-range double is undefined, so both are
// dealt with before the cast: 40000.0 becomes 32767, 12.5 becomes 13.
std::int16_t rootCoordinate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

}  // namespace

XTestInputEventSink::XTestInputEventSink(const std::string& display) {
  int screenNumber = 0;
  // xcb_connect returns a connection object even when it fails, which still has to be
  // disconnected. The destructor does not run when a constructor throws, so both failure paths
  // disconnect before they raise.
  connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    raise(InputError::noDisplay(display));
  }
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &xcb_test_id);
  if (!xtest || !xtest->present) {
    xcb_disconnect(connection_);
    raise(InputError::noXTest(display));
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  auto screens = xcb_setup_roots_iterator(setup);
  // Stops at the last screen if the number is larger than the list, so that `data` stays valid.
  for (int i = 0; i < screenNumber && screens.rem > 1; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
  minKeycode_ = setup->min_keycode;
  loadKeyboardMapping();
  // Keycodes with no keysym in any column are the ones that may later carry characters the layout
  // lacks. This is decided once, so bindTemporarily checks again that they are still empty.
  if (keysymsPerKeycode_ > 0) {
    const std::size_t count = keysyms_.size() / keysymsPerKeycode_;
    for (std::size_t i = 0; i < count; ++i) {
      const auto first = keysyms_.begin() + static_cast<std::ptrdiff_t>(i * keysymsPerKeycode_);
      if (std::all_of(first, first + keysymsPerKeycode_, [](std::uint32_t s) { return s == noSymbol; }))
        spare_.push_back(static_cast<xcb_keycode_t>(minKeycode_ + i));
    }
  }
  // A missing, zero or negative setting leaves the interval at its initial value.
  if (auto ms = readXSettingsInteger(connection_, screenNumber, "Net/DoubleClickTime"); ms && *ms > 0)
    doubleClickInterval_ = std::chrono::milliseconds(*ms);
}

XTestInputEventSink::~XTestInputEventSink() {
  // Done first because the reload forgets temporary entries another client has replaced; otherwise
  // the clearing below would wipe that client's mapping.
  followMappingChanges();
  for (const auto& [text, keycodes] : pressedText_)
    for (auto kc : keycodes) fake(XCB_KEY_RELEASE, kc);
  for (const auto& [code, kc] : pressedKeys_) fake(XCB_KEY_RELEASE, kc);
  for (const auto& [button, down] : pressedButtons_)
    if (down) fake(XCB_BUTTON_RELEASE, button);
  // A row of empty keysyms gives a borrowed keycode back. This comes after the releases, so no key
  // is still down when its mapping goes.
  std::vector<std::uint32_t> empty(keysymsPerKeycode_, noSymbol);
  for (const auto& [kc, entry] : temporary_)
    xcb_change_keyboard_mapping(connection_, 1, kc, keysymsPerKeycode_, empty.data());
  // One round trip, so everything above has reached the server.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  xcb_disconnect(connection_);
}

void XTestInputEventSink::followMappingChanges() {
  // Every client is told when the keyboard mapping changes (a layout
  // switch, or our own temporary entries); nothing else is asked for here.
  bool changed = false;
  // The mask strips the bit that marks an event sent by another client. All waiting events are
  // drained and freed, and one reload serves however many changes were among them.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    if ((event->response_type & 0x7F) == XCB_MAPPING_NOTIFY &&
        reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD)
      changed = true;
    std::free(event);
  }
  if (changed) loadKeyboardMapping();
}

void XTestInputEventSink::loadKeyboardMapping() {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
      xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count),
                                     nullptr),
      &std::free);
  // Without a reply the previous table stays in use.
  if (!reply) return;
  keysymsPerKeycode_ = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  // The table is flat, one row of keysymsPerKeycode_ per keycode. With a lowest keycode of 8 and 7
  // keysyms per row, keycode 38 starts at (38 - 8) * 7 = 210.
  keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  // A temporary entry that someone else has since replaced is no longer ours.
  std::erase_if(temporary_, [&](const auto& entry) {
    const std::size_t at = static_cast<std::size_t>(entry.first - minKeycode_) * keysymsPerKeycode_;
    return at >= keysyms_.size() || keysyms_[at] != entry.second.keysym;
  });
}

// Searching the whole unshifted column before the shifted one prefers a key that needs no Shift,
// even if a lower keycode has the keysym shifted. Keysyms found in later columns do not count.
std::optional<XTestInputEventSink::Binding> XTestInputEventSink::find(std::uint32_t keysym) const {
  if (keysymsPerKeycode_ == 0) return std::nullopt;
  const std::size_t count = keysyms_.size() / keysymsPerKeycode_;
  // The unshifted column first, then the shifted one, of the first group.
  for (std::size_t column = 0; column < std::min<std::size_t>(2, keysymsPerKeycode_); ++column)
    for (std::size_t i = 0; i < count; ++i)
      if (keysyms_[i * keysymsPerKeycode_ + column] == keysym)
        return Binding{static_cast<xcb_keycode_t>(minKeycode_ + i), column == 1};
  return std::nullopt;
}

// Reuses an entry that already has the keysym, then takes an empty spare keycode, then the least
// recently used entry. Gives nothing when there is no spare keycode or text still down holds them
// all.
std::optional<xcb_keycode_t> XTestInputEventSink::bindTemporarily(std::uint32_t keysym) {
  // Serves as a clock: a larger number means a later use.
  ++uses_;
  for (auto& [kc, entry] : temporary_)
    if (entry.keysym == keysym) {
      entry.lastUse = uses_;
      return kc;
    }
  // Rebinding the keycode of text that is still down would change what that held key stands for,
  // so such entries are passed over.
  auto isPressed = [&](xcb_keycode_t kc) {
    for (const auto& [text, keycodes] : pressedText_)
      if (std::find(keycodes.begin(), keycodes.end(), kc) != keycodes.end()) return true;
    return false;
  };
  std::optional<xcb_keycode_t> chosen;
  // Looks at the current table, since a layout switch may have given a spare keycode a meaning
  // after the start.
  auto isEmpty = [&](xcb_keycode_t kc) {
    const auto first = keysyms_.begin() + (kc - minKeycode_) * keysymsPerKeycode_;
    return std::all_of(first, first + keysymsPerKeycode_, [](std::uint32_t s) { return s == noSymbol; });
  };
  for (auto kc : spare_)
    if (!temporary_.contains(kc) && isEmpty(kc)) {
      chosen = kc;
      break;
    }
  if (!chosen) {
    // Every spare keycode holds a character: reuse the one used longest ago.
    std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [kc, entry] : temporary_)
      if (!isPressed(kc) && entry.lastUse < oldest) {
        oldest = entry.lastUse;
        chosen = kc;
      }
  }
  if (!chosen) return std::nullopt;
  // The keysym fills the whole row, so the key yields the same character whether or not Shift is
  // held or another group is active.
  std::vector<std::uint32_t> syms(keysymsPerKeycode_, keysym);
  xcb_change_keyboard_mapping(connection_, 1, *chosen, keysymsPerKeycode_, syms.data());
  // Updating the local copy at once lets find see the entry before the server's change notice
  // arrives. The server handles one connection's requests in order, so a press queued after this
  // uses the new mapping.
  std::copy(syms.begin(), syms.end(), keysyms_.begin() + (*chosen - minKeycode_) * keysymsPerKeycode_);
  temporary_[*chosen] = Temporary{keysym, uses_};
  return chosen;
}

std::optional<XTestInputEventSink::Binding> XTestInputEventSink::bindingFor(std::uint32_t keysym) {
  if (auto b = find(keysym)) {
    // Refreshing the last use keeps a character still being typed from being the first to lose its
    // keycode.
    if (auto it = temporary_.find(b->keycode); it != temporary_.end()) it->second.lastUse = ++uses_;
    return b;
  }
  if (auto kc = bindTemporarily(keysym)) return Binding{*kc, false};
  return std::nullopt;
}

// Knows the modifiers pressed through key events of this sink, not those held on a real keyboard
// or pressed briefly by pressModifiers.
ModifierFlags XTestInputEventSink::heldModifiers() const {
  ModifierFlags held;
  for (const auto& [code, kc] : pressedKeys_)
    if (const VirtualKey* k = findVirtualKey(code)) held.insert(k->modifier);
  return held;
}

// The caller must release the returned keycodes, and does so in reverse order. Uses find rather
// than bindingFor, because a keysym put on a spare keycode would not make that key act as a
// modifier; one the mapping lacks is skipped.
std::vector<xcb_keycode_t> XTestInputEventSink::pressModifiers(ModifierFlags flags) {
  std::vector<xcb_keycode_t> pressed;
  for (const auto& [flag, keysym] : modifierKeys) {
    if (!flags.contains(flag)) continue;
    if (auto b = find(keysym)) {
      fake(XCB_KEY_PRESS, b->keycode);
      pressed.push_back(b->keycode);
    }
  }
  return pressed;
}

void XTestInputEventSink::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
  // This only queues the request; it goes out with a later flush or round trip.
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
}

void XTestInputEventSink::moveTo(InputPoint p) {
  // Repeating the last point sends no motion, so a click at the place of the preceding move is
  // just the button.
  if (pointer_ == p) return;
  fake(XCB_MOTION_NOTIFY, 0, rootCoordinate(p.x), rootCoordinate(p.y));
  pointer_ = p;
}

// X has no wheel events of their own: a wheel step is a press and release of button 4 (up), 5
// (down), 6 (left) or 7 (right).
void XTestInputEventSink::click(std::uint8_t button, int times) {
  for (int i = 0; i < times; ++i) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
  }
}

// True means the requests were written to the connection, not that the server has carried them
// out.
bool XTestInputEventSink::flush() { return xcb_flush(connection_) > 0 && !xcb_connection_has_error(connection_); }

bool XTestInputEventSink::post(const MouseEvent& e) {
  // The motion is queued before the button, so a press or release happens at the event's own
  // location.
  moveTo(e.location);
  auto button = [&]() -> std::uint8_t {
    switch (e.button) {
      case MouseButton::left: return 1;
      case MouseButton::center: return 2;
      case MouseButton::right: return 3;
    }
    return 1;
  };
  switch (e.type) {
    case MouseEventType::leftMouseDown:
    case MouseEventType::rightMouseDown:
    case MouseEventType::otherMouseDown:
      fake(XCB_BUTTON_PRESS, button());
      pressedButtons_[button()] = true;
      break;
    case MouseEventType::leftMouseUp:
    case MouseEventType::rightMouseUp:
    case MouseEventType::otherMouseUp:
      // An up event without a down from this sink sends nothing, so it cannot let go of a button
      // held by someone else.
      if (pressedButtons_[button()]) fake(XCB_BUTTON_RELEASE, button());
      pressedButtons_[button()] = false;
      break;
    default: break;  // moves and drags: the motion above
  }
  return flush();
}

bool XTestInputEventSink::post(const KeyEvent& e) {
  followMappingChanges();
  const VirtualKey* k = findVirtualKey(e.keyCode);
  if (!k) return false;
  if (!e.isDown) {
    auto it = pressedKeys_.find(e.keyCode);
    if (it == pressedKeys_.end()) return true;
    // Releases the keycode recorded at the press. Looking it up again after a layout switch could
    // give another key and leave the first one down.
    fake(XCB_KEY_RELEASE, it->second);
    pressedKeys_.erase(it);
    return flush();
  }
  std::optional<Binding> binding;
  for (std::uint32_t keysym : keysymsToTry(*k)) {
    if (keysym == noSymbol) break;
    if ((binding = find(keysym))) break;
  }
  // A modifier needs the server's own modifier key; an ordinary key the
  // mapping lacks gets a temporary entry.
  if (!binding && !k->isModifier()) binding = bindingFor(k->keysyms[0]);
  if (!binding) return false;
  ModifierFlags wanted =
      e.flags & (ModifierFlags::shift | ModifierFlags::control | ModifierFlags::option | ModifierFlags::command);
  // The keysym may sit in the shifted column, in which case Shift is needed even if the event did
  // not ask for it.
  if (binding->needsShift) wanted.insert(ModifierFlags::shift);
  // Modifiers already held are left out, since releasing them afterwards would end a hold that a
  // key event began. For a D asked for with the shift flag, the order is Shift down, d down, Shift
  // up; d stays down until its own up event.
  const auto extra = k->isModifier() ? std::vector<xcb_keycode_t>{} : pressModifiers(wanted - heldModifiers());
  fake(XCB_KEY_PRESS, binding->keycode);
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
  pressedKeys_[e.keyCode] = binding->keycode;
  return flush();
}

bool XTestInputEventSink::post(const TextEvent& e) {
  followMappingChanges();
  if (!e.isDown) {
    // Held text is found by its content, so the up event must carry the same string as the down
    // event.
    auto it = pressedText_.find(e.text);
    if (it == pressedText_.end()) return true;
    for (auto kc = it->second.rbegin(); kc != it->second.rend(); ++kc) fake(XCB_KEY_RELEASE, *kc);
    pressedText_.erase(it);
    return flush();
  }
  bool typedAll = true;
  for (char32_t c : e.text) {
    const auto binding = bindingFor(keysymOf(c));
    if (!binding) {
      // A character that gets no keycode is skipped and the rest is still typed; the result then
      // reports false.
      typedAll = false;
      continue;
    }
    const auto extra =
        binding->needsShift ? pressModifiers(ModifierFlags::shift - heldModifiers()) : std::vector<xcb_keycode_t>{};
    fake(XCB_KEY_PRESS, binding->keycode);
    for (auto it = extra.rbegin(); it != extra.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
    // Recorded straight after the press, so that binding a later character of the same text does
    // not take over a keycode still down.
    pressedText_[e.text].push_back(binding->keycode);
  }
  // The flush stands first because && would skip it when a character was missed, leaving the
  // others unsent.
  return flush() && typedAll;
}

bool XTestInputEventSink::post(const ScrollEvent& e) {
  // Fractions add up across events: two events of half a step give no click and then one. Steps
  // beyond the maximum are dropped by takeSteps, not kept for later.
  wheelRemainderY_ += e.wheel1;
  wheelRemainderX_ += e.wheel2;
  const int up = takeSteps(&wheelRemainderY_, pixelsPerWheelStep, maximumWheelSteps);
  const int leftward = takeSteps(&wheelRemainderX_, pixelsPerWheelStep, maximumWheelSteps);
  // With no whole step the count is 0 and nothing is clicked, whichever button is named.
  click(up > 0 ? 4 : 5, std::abs(up));
  click(leftward > 0 ? 6 : 7, std::abs(leftward));
  // Either phase value clears both axes, so a leftover fraction does not add to the next scroll.
  if (e.scrollPhase == 4 || e.momentumPhase == 3) wheelRemainderX_ = wheelRemainderY_ = 0;
  return flush();
}

bool XTestInputEventSink::post(const ZoomEvent& e) {
  moveTo(e.location);
  if (e.phase == GesturePhase::began) zoomRemainder_ = 0;
  zoomRemainder_ += e.amount;
  const int in = takeSteps(&zoomRemainder_, zoomPerWheelStep, maximumWheelSteps);
  // Control is pressed only around real steps; amounts too small for one send no stray key press.
  // A Control already held by a key event is left alone.
  if (in != 0) {
    const auto extra = pressModifiers(ModifierFlags::control - heldModifiers());
    click(in > 0 ? 4 : 5, std::abs(in));
    for (auto it = extra.rbegin(); it != extra.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
  }
  if (e.phase == GesturePhase::ended) zoomRemainder_ = 0;
  return flush();
}

}  // namespace tarnwick
