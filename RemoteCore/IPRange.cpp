/*
 * Reads a CIDR range from text and tests raw addresses against it. parse() trims the text, splits
 * it at the slash, tries IPv4 and then IPv6, bounds the prefix and masks the address. maskByte()
 * serves both parse() and contains(): the first clears the host bits once, so the second can
 * compare masked input with the stored bytes directly.
 */
#include "RemoteCore/IPRange.h"

#include <charconv>
#include <cstdint>

#include "Base/Utf8.h"
#include "Platform/Network/IPAddressText.h"

namespace tarnwick {

namespace {

constexpr int minimumIPv4Prefix = 8;
constexpr int minimumIPv6Prefix = 32;

// Tab and the Unicode space separators (general category Zs).
bool isBlank(char32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty()) {
    auto [c, length] = decodeUtf8(text, 0);
    if (length == 0 || !isBlank(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back over at most three continuation bytes to the start of the last character. The
    // decoded length must then end exactly at the text's end, otherwise the tail is malformed and
    // stays for the address parser to reject.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [c, length] = decodeUtf8(text, start);
    if (length != text.size() - start || !isBlank(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::size_t countNonEmptyPieces(std::string_view text, char separator) {
  std::size_t count = 0;
  std::size_t pieceStart = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The end of the text counts as a separator, so the last piece is seen too. Empty pieces are
    // not counted: "1.2.3.4." gives 4, not 5.
    if (i == text.size() || text[i] == separator) {
      if (i > pieceStart) ++count;
      pieceStart = i + 1;
    }
  }
  return count;
}

// A decimal integer with an optional sign, nothing else.
std::optional<long long> parseInteger(std::string_view text) {
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no plus sign, and no minus sign for
  // an unsigned type. A second sign, as in "+-8", therefore fails.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned long long magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Keeps the cast and the negation below within the range of long long.
  if (magnitude > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
  const auto value = static_cast<long long>(magnitude);
  return negative ? -value : value;
}

// The network mask's byte at `index`. For prefix 12, byte 0 has 12 bits left and gives 0xFF, byte
// 1 has 4 and gives 0xF0, byte 2 has -4 and gives 0.
std::uint8_t maskByte(int prefixLength, std::size_t index) {
  const long long bits = prefixLength - 8 * static_cast<long long>(index);
  if (bits >= 8) return 0xFF;
  if (bits <= 0) return 0;
  return static_cast<std::uint8_t>(0xFF << (8 - bits));
}

}  // namespace

std::optional<IPRange> IPRange::parse(std::string_view text) {
  text = trimBlanks(text);
  const auto slash = text.find('/');
  const std::string_view addressPiece = text.substr(0, slash);
  std::optional<std::string_view> prefixPiece;
  if (slash != std::string_view::npos) {
    prefixPiece = text.substr(slash + 1);
    if (prefixPiece->find('/') != std::string_view::npos) return std::nullopt;
  }

  std::vector<std::uint8_t> address;
  if (countNonEmptyPieces(addressPiece, '.') == 4) {
    if (auto v4 = IPAddressText::parseIPv4(addressPiece)) address.assign(v4->begin(), v4->end());
  }
  if (address.empty()) {
    auto v6 = IPAddressText::parseIPv6(addressPiece);
    if (!v6) return std::nullopt;
    address.assign(v6->begin(), v6->end());
  }

  const int fullLength = 8 * static_cast<int>(address.size());
  long long prefix = fullLength;
  if (prefixPiece) {
    auto parsed = parseInteger(*prefixPiece);
    // Compared before the narrowing to int below. Negative values pass here and fail the minimum
    // check.
    if (!parsed || *parsed > fullLength) return std::nullopt;
    prefix = *parsed;
  }
  if (prefix < (address.size() == 4 ? minimumIPv4Prefix : minimumIPv6Prefix)) return std::nullopt;

  const int prefixLength = static_cast<int>(prefix);
  for (std::size_t i = 0; i < address.size(); ++i) address[i] &= maskByte(prefixLength, i);
  return IPRange(std::move(address), prefixLength);
}

std::string IPRange::description() const {
  std::string text;
  if (address_.size() == 4) {
    text = IPAddressText::formatIPv4(std::span<const std::uint8_t, 4>(address_.data(), 4));
  } else if (address_.size() == 16) {
    text = IPAddressText::formatIPv6(std::span<const std::uint8_t, 16>(address_.data(), 16));
  } else {
    // The fixed-size spans above need exactly 4 or 16 bytes; a moved-from range may hold none.
    text = "?";
  }
  return text + "/" + std::to_string(prefixLength_);
}

bool IPRange::contains(std::span<const std::uint8_t> bytes) const {
  if (bytes.size() != address_.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((bytes[i] & maskByte(prefixLength_, i)) != address_[i]) return false;
  }
  return true;
}

}  // namespace tarnwick
