#pragma once
// The pointer and cursor of an X server: the pointer from the root window,
// the cursor picture from the XFIXES extension (whose pixels are already
// premultiplied B G R A in memory). Global coordinates are root coordinates
// less `globalOrigin()`, the root position of the main display.

#include <functional>

#include "Platform/Cursor/CursorSource.h"

struct xcb_connection_t;

namespace tarnwick {

class XFixesCursorSource final : public CursorSource {
 public:
  // Connects to $DISPLAY. Throws std::runtime_error without a display or XFIXES.
  explicit XFixesCursorSource(std::function<Point()> globalOrigin = [] { return Point{}; });
  ~XFixesCursorSource() override;
  XFixesCursorSource(const XFixesCursorSource&) = delete;
  XFixesCursorSource& operator=(const XFixesCursorSource&) = delete;

  std::optional<Point> pointerLocation() override;
  std::optional<CursorPicture> currentCursor() override;

 private:
  std::function<Point()> globalOrigin_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
};

}  // namespace tarnwick
