#pragma once
// The pointer and the cursor as the desktop shows them: the pointer's
// location in global display coordinates and the current cursor's picture
// with its hot spot.

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

struct CursorPicture {
  std::int64_t width = 0;  // in global display units
  std::int64_t height = 0;
  double hotspotX = 0;  // from the picture's top-left corner
  double hotspotY = 0;
  // width × height pixels, B G R A, premultiplied, rows top down, packed.
  std::vector<std::uint8_t> pixels;
};

class CursorSource {
 public:
  struct Point {
    double x = 0;
    double y = 0;
  };
  virtual ~CursorSource() = default;
  virtual std::optional<Point> pointerLocation() = 0;
  virtual std::optional<CursorPicture> currentCursor() = 0;
};

}  // namespace tarnwick
