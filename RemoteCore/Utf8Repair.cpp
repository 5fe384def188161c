#include "RemoteCore/Utf8Repair.h"

#include <cstdint>

namespace tarnwick {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `at`, or 0 when it is
// ill-formed; `subpart` then receives the length of its maximal subpart (at
// least 1), which one U+FFFD replaces.
std::size_t wellFormedLength(std::string_view s, std::size_t at, std::size_t& subpart) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    subpart = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool inRange =
        at + k < s.size() && byte(at + k) >= (k == 1 ? low : 0x80) && byte(at + k) <= (k == 1 ? high : 0xBF);
    if (!inRange) {
      subpart = k;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  std::size_t validFrom = 0;  // start of the run of valid bytes not yet copied
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t subpart = 0;
    if (const std::size_t n = wellFormedLength(bytes, at, subpart)) {
      at += n;
      continue;
    }
    if (out.empty()) out.reserve(bytes.size() + 2);
    out.append(bytes.substr(validFrom, at - validFrom)).append(replacement);
    at += subpart;
    validFrom = at;
  }
  if (validFrom == 0) return std::string(bytes);
  out.append(bytes.substr(validFrom));
  return out;
}

}  // namespace tarnwick
