/*
 * Turns bytes into padded Base64 text and back, with one alphabet string serving both directions:
 * a character's index in it is its six-bit value. Encoder and decoder alike gather a group, three
 * bytes or four characters, into the low 24 bits of an integer and cut the output from there.
 */
#include "Base/Base64.h"

namespace tarnwick {

namespace {
constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t chunk = std::uint32_t{data[i]} << 16;
    if (i + 1 < data.size()) chunk |= std::uint32_t{data[i + 1]} << 8;
    if (i + 2 < data.size()) chunk |= data[i + 2];
    out += base64Alphabet[(chunk >> 18) & 63];
    out += base64Alphabet[(chunk >> 12) & 63];
    out += i + 1 < data.size() ? base64Alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < data.size() ? base64Alphabet[chunk & 63] : '=';
  }
  return out;
}

// Strict: padding required, no whitespace, unused bits zero.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the final group may be padded; an earlier '=' goes to the alphabet lookup and is
    // refused there.
    const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return std::nullopt;
    std::uint32_t chunk = 0;
    for (int j = 0; j < 4; ++j) {
      std::uint32_t sextet = 0;
      if (j < 4 - padding) {
        auto at = base64Alphabet.find(text[i + j]);
        if (at == std::string_view::npos) return std::nullopt;
        sextet = static_cast<std::uint32_t>(at);
      }
      chunk = chunk << 6 | sextet;
    }
    // Bits that reach no output byte must be zero: "Zh==" gives 0x661000, whose low 16 bits are
    // not.
    if ((padding == 1 && (chunk & 0xff)) || (padding == 2 && (chunk & 0xffff))) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(chunk >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(chunk >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(chunk));
  }
  return out;
}

}  // namespace tarnwick
