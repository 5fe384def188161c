#pragma once
// A page of mock source code in 32-bit B G R A pixels, the content the
// streaming benchmarks scroll over a display on every desktop: a gutter,
// lines 18 rows apart of words in a 7 x 10 cell font whose glyphs are fixed
// pseudo-random 5 x 8 bitmaps, the same for every run.

#include <cstdint>
#include <vector>

namespace tarnwick::testing {

std::vector<std::uint8_t> textPage(int width, int height);

}  // namespace tarnwick::testing
