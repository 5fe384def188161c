#pragma once
// Strict UTF-8 decoding (Unicode's well-formed byte sequences: no overlong
// forms, no surrogates, nothing above U+10FFFF). One decoder for every place
// that reads text from outside: key symbols, address ranges, settings files
// and the repair of received text.

#include <cstddef>
#include <string_view>

namespace tarnwick {

struct Utf8Scalar {
  char32_t value = 0;
  std::size_t length = 0;  // bytes; 0 when the sequence at the position is ill-formed
};

// The scalar whose encoding starts at `text[at]` (`at` < size). For an
// ill-formed sequence the length is 0 and `maximalSubpart`, when given,
// receives the length of its maximal subpart (at least 1), the bytes one
// U+FFFD stands for.
Utf8Scalar decodeUtf8(std::string_view text, std::size_t at, std::size_t* maximalSubpart = nullptr);

bool isValidUtf8(std::string_view text);

}  // namespace tarnwick
