#pragma once
// A rectangle of pixels: left column, top row, columns and rows.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarnwick {

struct PixelRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  constexpr bool isEmpty() const { return width <= 0 || height <= 0; }
  friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::PixelRect> {
  std::size_t operator()(const tarnwick::PixelRect& r) const noexcept {
    std::size_t h = 0;
    for (auto v : {r.x, r.y, r.width, r.height}) h = h * 1'000'003u ^ std::hash<std::int64_t>{}(v);
    return h;
  }
};
