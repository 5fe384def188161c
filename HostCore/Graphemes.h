#pragma once
// User-perceived characters (extended grapheme clusters, by ICU) of UTF-8
// text, for limits that count what the user sees.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnwick {

// Byte offsets of every grapheme boundary, from 0 to text.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// The longest prefix made of whole graphemes that fits in `maxBytes`, or of
// whole code points when not even the first grapheme fits.
std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes);

}  // namespace tarnwick
