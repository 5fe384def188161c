/*
 * Converts typed characters and HID keyboard usages to key symbols. Text goes through
 * fromCharacter() to fromScalar(); usages go through arithmetic for the regular runs and a table
 * for the rest. The overload taking both tries the text first for character keys and falls back to
 * the usage.
 */
#include "RemoteCore/KeySym.h"

#include <unordered_map>

#include "Base/Utf8.h"

namespace tarnwick {

namespace {

// Built on the first call and then shared. Usages without an entry, such as 0x32 and 0x64, have no
// symbol of their own.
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
    // Line feed and carriage return both mean the Return key.
    case 10:
    case 13: return KeySym(0xFF0D);
    case 27: return KeySym(0xFF1B);
    default: break;
  }
  // The gaps, 127 to 159 and the control codes not handled above, give no symbol. 255 stays 0xFF,
  // while 256 becomes 0x01000100.
  if ((u >= 32 && u <= 126) || (u >= 160 && u <= 255)) return KeySym(u);
  if (u >= 256 && u <= 0x10FFFF) return KeySym(0x01000000u + u);
  return std::nullopt;
}

std::optional<KeySym> KeySym::fromCharacter(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  const Utf8Scalar scalar = decodeUtf8(utf8, 0);
  // The first scalar must span the whole text, which rules out "ab" and a letter followed by a
  // combining accent.
  if (scalar.length == 0 || scalar.length != utf8.size()) return std::nullopt;
  return fromScalar(scalar.value);
}

std::optional<KeySym> KeySym::fromHidUsage(long long u) {
  // Letters: 4 + 93 is 97, 'a'. Digits follow: 30 + 19 is 49, '1'.
  if (u >= 4 && u <= 29) return KeySym(static_cast<std::uint32_t>(u + 93));
  if (u >= 30 && u <= 38) return KeySym(static_cast<std::uint32_t>(u + 19));
  // Zero comes after nine on the keyboard but before one in the character set, so the offset above
  // does not fit it.
  if (u == 39) return KeySym(0x30);
  // F1 to F12: 58 + 65412 is 0xFFBE, and 69 gives 0xFFC9.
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
