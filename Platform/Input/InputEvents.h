#pragma once
// The synthetic input events the host posts on the desktop: mouse moves,
// drags and buttons, keys named by the host's virtual key codes, typed text,
// scroll-wheel steps in pixels and the zoom gesture. Positions are global
// display points (the root window's coordinate space on X11).

#include <cstdint>
#include <optional>
#include <string>

#include "Base/OptionSet.h"

namespace tarnwick {

// Modifier flags of an event. The masks are the ones the key map hands out;
// on X11 they become Lock, Shift, Control, Mod1 (Alt) and Mod4 (Super).
struct ModifierFlags : OptionSet<ModifierFlags, std::uint64_t> {
  using OptionSet::OptionSet;
  static const ModifierFlags capsLock;
  static const ModifierFlags shift;
  static const ModifierFlags control;
  static const ModifierFlags option;
  static const ModifierFlags command;
};
inline constexpr ModifierFlags ModifierFlags::capsLock{0x10000};
inline constexpr ModifierFlags ModifierFlags::shift{0x20000};
inline constexpr ModifierFlags ModifierFlags::control{0x40000};
inline constexpr ModifierFlags ModifierFlags::option{0x80000};
inline constexpr ModifierFlags ModifierFlags::command{0x100000};

struct InputPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const InputPoint&, const InputPoint&) = default;
};

enum class MouseButton : std::uint8_t { left = 0, right = 1, center = 2 };

enum class MouseEventType : std::uint8_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
};

struct MouseEvent {
  MouseEventType type = MouseEventType::mouseMoved;
  MouseButton button = MouseButton::left;
  InputPoint location;
  // The click count of a press, release or drag; 0 when not set (plain moves).
  std::int64_t clickState = 0;
  // Distance from the previous position, in whole points; moves and drags only.
  struct Delta {
    std::int64_t x = 0;
    std::int64_t y = 0;
    friend bool operator==(const Delta&, const Delta&) = default;
  };
  std::optional<Delta> delta;
  ModifierFlags flags;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// A key, by the host's virtual key code (the key map's codes, US layout).
struct KeyEvent {
  std::uint16_t keyCode = 0;
  bool isDown = false;
  ModifierFlags flags;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Characters with no key of their own, typed as Unicode text.
struct TextEvent {
  std::u32string text;
  bool isDown = false;
  friend bool operator==(const TextEvent&, const TextEvent&) = default;
};

// A scroll-wheel event in pixels. Positive `wheel1` scrolls up, positive
// `wheel2` scrolls left. Gesture scrolls are continuous and carry their
// phases (scroll phase 1 began, 2 changed, 4 ended; momentum phase 1 began,
// 2 continuing, 3 ended; 0 outside that part of the gesture).
struct ScrollEvent {
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  bool isContinuous = false;
  std::optional<std::uint8_t> scrollPhase;
  std::optional<std::uint8_t> momentumPhase;
  ModifierFlags flags;
  friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

enum class GesturePhase : std::uint8_t { began = 1, changed = 2, ended = 4 };

// The desktop's zoom (magnify) gesture at a point; `amount` is the
// magnification step (0.1 asks for 10 % larger).
struct ZoomEvent {
  InputPoint location;
  GesturePhase phase = GesturePhase::changed;
  double amount = 0;
  ModifierFlags flags;
  friend bool operator==(const ZoomEvent&, const ZoomEvent&) = default;
};

}  // namespace tarnwick
