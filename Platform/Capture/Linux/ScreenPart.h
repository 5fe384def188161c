#pragma once
// The part of a display's root area that capture reads: the part with a
// picture (all of it, unless the display says otherwise) that lies on the
// screen. A virtual display mirroring a display of another shape covers its
// source's area widened by black bars, which reach beyond the source and
// often beyond the screen; capture reads the source's area and places its
// picture where it falls in the picture of the whole area, the rest black.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "Platform/Capture/Linux/Nv12FrameConverter.h"
#include "Platform/Capture/ScreenCapture.h"

namespace tarnwick {

struct ScreenPart {
  CaptureRect read;  // the root pixels to read
  // Where they go in a picture of the whole area.
  Nv12FrameConverter::Area area;
  bool isWhole = true;  // the part is the display's whole area
  friend bool operator==(const ScreenPart&, const ScreenPart&) = default;

  // The part for pictures of width × height; none when no pixel of it lies
  // on a screen of that size.
  static std::optional<ScreenPart> of(const CaptureDisplay& display, std::int32_t screenWidth,
                                      std::int32_t screenHeight, std::int32_t width, std::int32_t height) {
    std::int64_t left = std::max<std::int64_t>(display.x, 0);
    std::int64_t top = std::max<std::int64_t>(display.y, 0);
    std::int64_t right = std::min<std::int64_t>(std::int64_t(display.x) + display.width, screenWidth);
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t(display.y) + display.height, screenHeight);
    if (const auto& s = display.shown) {
      left = std::max<std::int64_t>(left, s->x);
      top = std::max<std::int64_t>(top, s->y);
      right = std::min<std::int64_t>(right, std::int64_t(s->x) + s->width);
      bottom = std::min<std::int64_t>(bottom, std::int64_t(s->y) + s->height);
    }
    if (left >= right || top >= bottom || width < 2 || height < 2) return std::nullopt;
    ScreenPart part{{std::int32_t(left), std::int32_t(top), std::int32_t(right - left), std::int32_t(bottom - top)},
                    {0, 0, width, height},
                    true};
    if (part.read == CaptureRect{display.x, display.y, display.width, display.height}) return part;
    part.isWhole = false;
    // Even edges, as NV12 wants them, at least two pixels apart.
    const auto edges = [](std::int64_t from, std::int64_t to, std::int64_t origin, std::int64_t size,
                          std::int32_t pixels) {
      const double scale = double(pixels) / double(size);
      const auto even = [](double v) { return std::int32_t(std::lround(v / 2)) * 2; };
      const std::int32_t limit = pixels & ~1;
      const std::int32_t first = std::clamp(even(double(from - origin) * scale), 0, limit - 2);
      const std::int32_t last = std::clamp(even(double(to - origin) * scale), first + 2, limit);
      return std::pair{first, last - first};
    };
    std::tie(part.area.x, part.area.width) = edges(left, right, display.x, display.width, width);
    std::tie(part.area.y, part.area.height) = edges(top, bottom, display.y, display.height, height);
    return part;
  }
};

}  // namespace tarnwick
