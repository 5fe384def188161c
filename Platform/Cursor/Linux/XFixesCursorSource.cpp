/*
 * Reads the pointer position and the cursor picture from an X server over one private xcb
 * connection, opened at construction and closed by the destructor. Each query sends its request
 * and waits for the reply, so it blocks for a round trip. A missing reply or unusable picture
 * gives nullopt, while only construction throws.
 */
#include "Platform/Cursor/Linux/XFixesCursorSource.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tarnwick {

namespace {
// xcb allocates replies with malloc and leaves them to the caller, so they are released with free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
}

XFixesCursorSource::XFixesCursorSource(std::function<Point()> globalOrigin) : globalOrigin_(std::move(globalOrigin)) {
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_)) {
    // xcb_connect returns an object even on failure, and it must still be released. The destructor
    // doesn't run when a constructor throws, so both error paths disconnect by hand.
    xcb_disconnect(connection_);
    throw std::runtime_error("No X display to read the cursor from");
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  // XFIXES must be asked for its version before its requests are answered.
  Reply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr), &std::free);
  if (!version) {
    xcb_disconnect(connection_);
    throw std::runtime_error("The X server has no XFIXES extension");
  }
}

XFixesCursorSource::~XFixesCursorSource() { xcb_disconnect(connection_); }

std::optional<CursorSource::Point> XFixesCursorSource::pointerLocation() {
  Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr), &std::free);
  if (!pointer) return std::nullopt;
  // Asked on each call, so a moved main display takes effect at once. With the origin at (100,
  // 50), root position (300, 200) becomes (200, 150).
  const Point origin = globalOrigin_();
  return Point{double(pointer->root_x) - origin.x, double(pointer->root_y) - origin.y};
}

std::optional<CursorPicture> XFixesCursorSource::currentCursor() {
  Reply<xcb_xfixes_get_cursor_image_reply_t> image(
      xcb_xfixes_get_cursor_image_reply(connection_, xcb_xfixes_get_cursor_image(connection_), nullptr), &std::free);
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  // Widened first, since two 16-bit sizes multiplied as int could overflow.
  const std::size_t count = std::size_t(image->width) * image->height;
  // Keeps the loop below from reading past the end of the reply.
  if (std::size_t(xcb_xfixes_get_cursor_image_cursor_image_length(image.get())) < count) return std::nullopt;
  CursorPicture picture{image->width, image->height, double(image->xhot), double(image->yhot), {}};
  picture.pixels.resize(count * 4);
  // 32-bit ARGB words, premultiplied: B G R A in little-endian memory.
  const std::uint32_t* words = xcb_xfixes_get_cursor_image_cursor_image(image.get());
  for (std::size_t i = 0; i < count; ++i) {
    // Shifting works on the value, so 0x80402010 is stored as 10 20 40 80 on any host.
    const std::uint32_t w = words[i];
    picture.pixels[i * 4 + 0] = std::uint8_t(w);
    picture.pixels[i * 4 + 1] = std::uint8_t(w >> 8);
    picture.pixels[i * 4 + 2] = std::uint8_t(w >> 16);
    picture.pixels[i * 4 + 3] = std::uint8_t(w >> 24);
  }
  return picture;
}

}  // namespace tarnwick
