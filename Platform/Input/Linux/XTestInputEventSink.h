#pragma once
// Synthetic input on an X server through the XTEST extension.
//
// Keys arrive as the host's virtual key codes (US layout); each becomes the
// X keysym of that key and then the keycode the server's keyboard mapping
// gives it. A character no key types gets a temporary keymap entry on a
// keycode the mapping leaves empty; such entries are kept while the sink
// lives, so that clients that look the mapping up late still read the right
// character, and are restored when the sink ends (or when the keycode is
// needed for another character). Modifiers an event asks for but that are
// not held are pressed around that key only.
//
// Scrolls become wheel button presses (4 up, 5 down, 6 left, 7 right), one
// per `pixelsPerWheelStep` pixels, the remainder carried to the next event
// and cleared when a gesture or its momentum ends. The zoom gesture becomes
// Control + wheel, one step per `zoomPerWheelStep` of magnification.
//
// The sink lets go of every key and button it still holds when it ends.

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Input/InputEventSink.h"

namespace tarnwick {

class XTestInputEventSink final : public InputEventSink {
 public:
  // Pixels of scrolling per wheel step, and magnification per zoom step
  // (browsers and viewers zoom by about a tenth per Control + wheel step).
  static constexpr double pixelsPerWheelStep = 20.0;
  static constexpr double zoomPerWheelStep = 0.1;
  // At most this many wheel steps per event; a larger amount is cut to it.
  static constexpr int maximumWheelSteps = 50;
  // The double-click interval when no settings manager publishes
  // "Net/DoubleClickTime": the common desktop default.
  static constexpr Duration defaultDoubleClickInterval = std::chrono::milliseconds(400);

  // Connects to `display` (DISPLAY when empty). Throws Failure<InputError>.
  explicit XTestInputEventSink(const std::string& display = {});
  ~XTestInputEventSink() override;
  XTestInputEventSink(const XTestInputEventSink&) = delete;
  XTestInputEventSink& operator=(const XTestInputEventSink&) = delete;

  bool post(const MouseEvent& event) override;
  bool post(const KeyEvent& event) override;
  bool post(const TextEvent& event) override;
  bool post(const ScrollEvent& event) override;
  bool post(const ZoomEvent& event) override;
  Duration doubleClickInterval() const override { return doubleClickInterval_; }

 private:
  struct Binding {
    xcb_keycode_t keycode;
    bool needsShift;
  };

  void followMappingChanges();
  void loadKeyboardMapping();
  std::optional<Binding> find(std::uint32_t keysym) const;
  std::optional<xcb_keycode_t> bindTemporarily(std::uint32_t keysym);
  std::optional<Binding> bindingFor(std::uint32_t keysym);
  ModifierFlags heldModifiers() const;
  std::vector<xcb_keycode_t> pressModifiers(ModifierFlags flags);
  void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
  void moveTo(InputPoint p);
  void click(std::uint8_t button, int times);
  bool flush();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  Duration doubleClickInterval_ = defaultDoubleClickInterval;

  xcb_keycode_t minKeycode_ = 8;
  std::uint8_t keysymsPerKeycode_ = 0;
  std::vector<std::uint32_t> keysyms_;  // (keycode - min) * per + column

  std::map<std::uint16_t, xcb_keycode_t> pressedKeys_;                // virtual key code -> keycode
  std::map<std::u32string, std::vector<xcb_keycode_t>> pressedText_;  // text -> keycodes
  std::map<std::uint8_t, bool> pressedButtons_;
  // Temporary entries, keycode -> keysym, with their last use for reuse.
  struct Temporary {
    std::uint32_t keysym;
    std::uint64_t lastUse;
  };
  std::map<xcb_keycode_t, Temporary> temporary_;
  std::vector<xcb_keycode_t> spare_;  // keycodes the server's mapping left empty
  std::uint64_t uses_ = 0;

  std::optional<InputPoint> pointer_;
  double wheelRemainderY_ = 0, wheelRemainderX_ = 0, zoomRemainder_ = 0;
};

}  // namespace tarnwick
