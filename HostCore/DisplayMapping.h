#pragma once
// Converts between the pixel grid of the video streamed from one display and
// the global display space (points) in which display bounds, the pointer
// position and synthetic input events are given. A plain value, built on the
// spot from the display's current bounds and the video's width, so a change
// of display mode or video size takes effect at the next conversion.

#include <cstdint>
#include <utility>

namespace tarnwick {

struct GlobalPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const GlobalPoint&, const GlobalPoint&) = default;
};

// A rectangle in global points: origin and size, as the display system
// reports a display's bounds.
struct GlobalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double minX() const;
  double minY() const;
  friend bool operator==(const GlobalRect&, const GlobalRect&) = default;
};

struct DisplayMapping {
  GlobalRect bounds;
  std::int64_t videoWidth = 0;

  DisplayMapping(GlobalRect bounds, std::int64_t videoWidth) : bounds(bounds), videoWidth(videoWidth) {}

  // Video pixels per global point, from the widths alone; 1.0 when either
  // width is not positive (or the bounds' width is not a number).
  double scale() const;
  // A video pixel position as a global point; no rounding or clamping.
  GlobalPoint globalPoint(std::int64_t x, std::int64_t y) const;
  // A global point as a video pixel position, rounded half away from zero,
  // not clamped. A non-finite or out-of-range coordinate saturates: NaN
  // gives 0, and values beyond the 64-bit range give its nearest end.
  std::pair<std::int64_t, std::int64_t> videoPoint(GlobalPoint p) const;

  friend bool operator==(const DisplayMapping&, const DisplayMapping&) = default;
};

}  // namespace tarnwick
