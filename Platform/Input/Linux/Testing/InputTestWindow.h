#pragma once
// A small X client for input tests: one window at the root's origin that
// has the keyboard focus and records what reaches it. Key presses are
// translated with the server's keyboard mapping (reloaded on every mapping
// change), as an ordinary client does.

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::testing {

class InputTestWindow {
 public:
  struct Button {
    std::uint8_t button;
    bool isPress;
    std::int16_t x, y;
    std::uint16_t state;  // modifier and button masks at the event
    friend bool operator==(const Button&, const Button&) = default;
  };

  InputTestWindow(std::uint16_t width, std::uint16_t height);
  ~InputTestWindow();

  // Reads events until `done` holds or two seconds passed; returns `done`.
  bool waitUntil(const std::function<bool()>& done);

  xcb_connection_t* connection() const { return connection_; }
  std::uint16_t rootWidth() const;
  std::uint16_t rootHeight() const;

  // Characters typed into the window (Return as '\n', BackSpace as '\b').
  std::u32string typed;
  std::vector<Button> buttons;

 private:
  void loadMapping();
  void handle(xcb_generic_event_t* event);

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_keycode_t minKeycode_ = 8;
  std::uint8_t perKeycode_ = 0;
  std::vector<std::uint32_t> keysyms_;
};

// The keyboard mapping of the server, all keycodes.
std::vector<std::uint32_t> keyboardMapping(xcb_connection_t* c);
// Whether any key is down, and the pointer's button and modifier masks.
bool anyKeyDown(xcb_connection_t* c);
std::uint16_t pointerMask(xcb_connection_t* c);

}  // namespace tarnwick::testing
