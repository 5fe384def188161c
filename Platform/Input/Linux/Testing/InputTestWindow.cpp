/*
 * Shows a focused window on its own X connection and turns the key and button events it receives
 * into text and button records. Events are read only inside waitUntil, on the caller's thread, so
 * the records grow only during that call. The free functions at the end ask the server directly
 * over whichever connection they are given.
 */
#include "Platform/Input/Linux/Testing/InputTestWindow.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tarnwick::testing {
namespace {

// xcb hands out replies as malloc'd blocks that the caller must free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Latin-1 keysyms equal their character codes, and other Unicode ones are the code point plus
// 0x01000000, so 0x010020AC gives U+20AC. Zero means no character, and handle then adds nothing.
char32_t characterOf(std::uint32_t keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) return keysym - 0x01000000;
  if (keysym == 0xFF0D) return U'\n';
  if (keysym == 0xFF08) return U'\b';
  return 0;
}

}  // namespace

InputTestWindow::InputTestWindow(std::uint16_t width, std::uint16_t height) {
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X display");
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  window_ = xcb_generate_id(connection_);
  // The values must stand in the order of their mask bits, override-redirect before the event
  // mask. Override-redirect keeps a window manager from intercepting the mapping or moving the
  // window.
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                    values);
  xcb_map_window(connection_, window_);
  // X refuses focus to a window that is not viewable, so this must follow the map request.
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
  loadMapping();
}

InputTestWindow::~InputTestWindow() { xcb_disconnect(connection_); }

std::uint16_t InputTestWindow::rootWidth() const { return screen_->width_in_pixels; }
std::uint16_t InputTestWindow::rootHeight() const { return screen_->height_in_pixels; }

void InputTestWindow::loadMapping() {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  minKeycode_ = setup->min_keycode;
  // X keycodes run from 8 to 255 at the widest, 248 in all, so the count fits a byte.
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> reply(
      xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, minKeycode_, count), nullptr),
      &std::free);
  // Without a reply the previous table stays in use.
  if (!reply) return;
  perKeycode_ = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
}

void InputTestWindow::handle(xcb_generic_event_t* event) {
  // The top bit only marks events sent by another client, so it is masked off before the type is
  // compared.
  switch (event->response_type & 0x7F) {
    case XCB_MAPPING_NOTIFY: loadMapping(); break;
    case XCB_KEY_PRESS: {
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      // The table holds one row of perKeycode_ keysyms for each keycode. With 7 to a row and a
      // minimum of 8, keycode 38 starts at (38 - 8) * 7 = 210.
      const std::size_t base = static_cast<std::size_t>(key->detail - minKeycode_) * perKeycode_;
      if (perKeycode_ < 2 || base + 1 >= keysyms_.size()) break;
      std::uint32_t sym = keysyms_[base];
      // Column 1 is the shifted symbol; where it is empty (0), the plain one stands even with
      // Shift down.
      if ((key->state & XCB_MOD_MASK_SHIFT) && keysyms_[base + 1] != 0) sym = keysyms_[base + 1];
      if (char32_t c = characterOf(sym)) typed += c;
      break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      // xcb gives press and release events the same layout, so one cast serves both.
      auto* b = reinterpret_cast<xcb_button_press_event_t*>(event);
      buttons.push_back(
          {b->detail, (event->response_type & 0x7F) == XCB_BUTTON_PRESS, b->event_x, b->event_y, b->state});
      break;
    }
    default: break;
  }
}

// Tests `done` before each event, so it returns at once if the condition already holds, and events
// behind the one that satisfied it stay queued for the next call.
bool InputTestWindow::waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  xcb_flush(connection_);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
      handle(e);
      std::free(e);
    } else {
      // Polling does not block, so the pause keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

std::vector<std::uint32_t> keyboardMapping(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> reply(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr), &std::free);
  if (!reply) return {};
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  return {syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get())};
}

bool anyKeyDown(xcb_connection_t* c) {
  Reply<xcb_query_keymap_reply_t> reply(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr), &std::free);
  // A failed query counts as a key held down, so it can't pass for a released keyboard.
  if (!reply) return true;
  for (auto byte : reply->keys)
    if (byte != 0) return true;
  return false;
}

std::uint16_t pointerMask(xcb_connection_t* c) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr), &std::free);
  // Likewise, no reply reads as all bits set rather than as an idle pointer.
  return reply ? reply->mask : 0xFFFF;
}

}  // namespace tarnwick::testing
