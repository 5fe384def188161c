/*
 * Decodes one scalar at a time: the lead byte fixes the length and the second byte's range, then
 * each continuation byte adds six bits. Validation repeats this, advancing by the decoded length
 * until the end or a length of 0.
 */
#include "Base/Utf8.h"

#include <cstdint>

namespace tarnwick {

Utf8Scalar decodeUtf8(std::string_view s, std::size_t at, std::size_t* maximalSubpart) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  char32_t value = 0;
  // Leads C0 and C1 are left out because they could only encode values below 0x80, which take one
  // byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    if (maximalSubpart) *maximalSubpart = 1;
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool inRange =
        at + k < s.size() && byte(at + k) >= (k == 1 ? low : 0x80) && byte(at + k) <= (k == 1 ? high : 0xBF);
    if (!inRange) {
      // The first `k` bytes were acceptable: for E2 82 41 the check fails at k = 2, so the subpart
      // is 2 and 41 is left to be decoded afresh.
      if (maximalSubpart) *maximalSubpart = k;
      return {};
    }
    // For E2 82 AC, `value` goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(at + k) & 0x3F);
  }
  return {value, length};
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = decodeUtf8(text, at).length;
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace tarnwick
