#include "RemoteCore/KeySym.h"

#include <unordered_map>

namespace tarnwick {

namespace {

// Decodes `utf8` when it is exactly one well-formed scalar.
std::optional<std::uint32_t> singleScalar(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::uint32_t scalar;
  std::size_t length;
  if (s[0] < 0x80) {
    scalar = s[0];
    length = 1;
  } else if (s[0] >= 0xC2 && s[0] <= 0xDF) {
    scalar = s[0] & 0x1F;
    length = 2;
  } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
    scalar = s[0] & 0x0F;
    length = 3;
  } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
    scalar = s[0] & 0x07;
    length = 4;
  } else {
    return std::nullopt;
  }
  if (n != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return std::nullopt;
    scalar = (scalar << 6) | (s[i] & 0x3F);
  }
  // Reject overlong forms, surrogates and values beyond U+10FFFF.
  static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (scalar < smallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return std::nullopt;
  return scalar;
}

const std::unordered_map<long long, std::uint32_t>& usageTable() {
  static const std::unordered_map<long long, std::uint32_t> table{
      {0x28, 0xFF0D}, {0x29, 0xFF1B}, {0x2A, 0xFF08}, {0x2B, 0xFF09}, {0x2C, 0x20},   {0x2D, 0x2D},   {0x2E, 0x3D},
      {0x2F, 0x5B},   {0x30, 0x5D},   {0x31, 0x5C},   {0x33, 0x3B},   {0x34, 0x27},   {0x35, 0x60},   {0x36, 0x2C},
      {0x37, 0x2E},   {0x38, 0x2F},   {0x39, 0xFFE5}, {0x4A, 0xFF50}, {0x4B, 0xFF55}, {0x4C, 0xFFFF}, {0x4D, 0xFF57},
      {0x4E, 0xFF56}, {0x4F, 0xFF53}, {0x50, 0xFF51}, {0x51, 0xFF54}, {0x52, 0xFF52}, {0xE0, 0xFFE3}, {0xE1, 0xFFE1},
      {0xE2, 0xFFE9}, {0xE3, 0xFFEB}, {0xE4, 0xFFE4}, {0xE5, 0xFFE2}, {0xE6, 0xFFEA}, {0xE7, 0xFFEC},
  };
  return table;
}

// Usages of keys that type a character.
bool typesCharacter(long long u) { return (u >= 4 && u <= 39) || (u >= 44 && u <= 56) || u == 100; }

}  // namespace

std::optional<KeySym> KeySym::fromScalar(std::uint32_t u) {
  switch (u) {
    case 8: return KeySym(0xFF08);
    case 9: return KeySym(0xFF09);
    case 10:
    case 13: return KeySym(0xFF0D);
    case 27: return KeySym(0xFF1B);
    default: break;
  }
  if ((u >= 32 && u <= 126) || (u >= 160 && u <= 255)) return KeySym(u);
  if (u >= 256 && u <= 0x10FFFF) return KeySym(0x01000000u + u);
  return std::nullopt;
}

std::optional<KeySym> KeySym::fromCharacter(std::string_view utf8) {
  auto scalar = singleScalar(utf8);
  if (!scalar) return std::nullopt;
  return fromScalar(*scalar);
}

std::optional<KeySym> KeySym::fromHidUsage(long long u) {
  if (u >= 4 && u <= 29) return KeySym(static_cast<std::uint32_t>(u + 93));
  if (u >= 30 && u <= 38) return KeySym(static_cast<std::uint32_t>(u + 19));
  if (u == 39) return KeySym(0x30);
  if (u >= 58 && u <= 69) return KeySym(static_cast<std::uint32_t>(u + 65412));
  const auto& table = usageTable();
  if (auto it = table.find(u); it != table.end()) return KeySym(it->second);
  return std::nullopt;
}

std::optional<KeySym> KeySym::fromHidUsage(long long usage, std::string_view characters, bool ignoringCharacters) {
  // "Exactly one character" that converts must be a single scalar, so a text
  // of one grapheme made of several scalars falls through to the usage just
  // as a longer text does.
  if (!ignoringCharacters && typesCharacter(usage)) {
    if (auto fromText = fromCharacter(characters)) return fromText;
  }
  return fromHidUsage(usage);
}

}  // namespace tarnwick
