/*
 * Draws the page into one pixel buffer from a generator with a fixed seed, so the same width and
 * height give the same picture. Its draws settle in turn the glyph shapes, each line's indent and
 * end, and the word lengths and shades, so adding or moving one changes what is drawn after it.
 */
#include "tests/Support/TextPage.h"

#include <algorithm>
#include <cstddef>

namespace tarnwick::testing {

std::vector<std::uint8_t> textPage(int width, int height) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4, 0xFF);
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::uint64_t glyphs[64];
  for (auto& g : glyphs) g = (std::uint64_t(next()) << 32) | next();
  auto put = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::uint8_t* p = &pixels[(std::size_t(y) * width + std::size_t(x)) * 4];
    p[0] = b, p[1] = g, p[2] = r, p[3] = 0xFF;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 60; ++x) put(x, y, 0xE8, 0xE4, 0xE0);
  for (int line = 0; line * 18 + 14 < height; ++line) {
    int x = 70 + int(next() % 8) * 28;
    const int end = 300 + int(next() % 2000);
    while (x < std::min(end, width - 8)) {
      const int letters = 2 + int(next() % 8);
      const std::uint8_t shade = next() % 3 == 0 ? 0x90 : 0x20;
      for (int c = 0; c < letters && x < width - 8; ++c, x += 7) {
        const std::uint64_t glyph = glyphs[next() % 64];
        for (int gy = 0; gy < 8; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if (glyph >> (gy * 5 + gx) & 1) put(x + gx, line * 18 + 4 + gy, shade, 0x20, 0x20);
      }
      x += 7;
    }
  }
  return pixels;
}

}  // namespace tarnwick::testing
