#include "TarnwickHost/Streaming/KeyMap.h"

#include <array>
#include <unordered_map>

namespace tarnwick {
namespace {

struct KeyRow {
  std::uint16_t keyCode;
  char unshifted;
  char shifted;
};

// The US (ANSI) layout: key code, unshifted and shifted character.
constexpr std::array<KeyRow, 48> characterRows{{
    {0, 'a', 'A'},   {11, 'b', 'B'}, {8, 'c', 'C'},  {2, 'd', 'D'},  {14, 'e', 'E'}, {3, 'f', 'F'},   {5, 'g', 'G'},
    {4, 'h', 'H'},   {34, 'i', 'I'}, {38, 'j', 'J'}, {40, 'k', 'K'}, {37, 'l', 'L'}, {46, 'm', 'M'},  {45, 'n', 'N'},
    {31, 'o', 'O'},  {35, 'p', 'P'}, {12, 'q', 'Q'}, {15, 'r', 'R'}, {1, 's', 'S'},  {17, 't', 'T'},  {32, 'u', 'U'},
    {9, 'v', 'V'},   {13, 'w', 'W'}, {7, 'x', 'X'},  {16, 'y', 'Y'}, {6, 'z', 'Z'},  {18, '1', '!'},  {19, '2', '@'},
    {20, '3', '#'},  {21, '4', '$'}, {23, '5', '%'}, {22, '6', '^'}, {26, '7', '&'}, {28, '8', '*'},  {25, '9', '('},
    {29, '0', ')'},  {27, '-', '_'}, {24, '=', '+'}, {33, '[', '{'}, {30, ']', '}'}, {42, '\\', '|'}, {41, ';', ':'},
    {39, '\'', '"'}, {43, ',', '<'}, {47, '.', '>'}, {44, '/', '?'}, {50, '`', '~'}, {49, ' ', ' '},
}};

constexpr std::array<std::uint16_t, 12> functionKeyCodes{122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};

std::unordered_map<std::uint32_t, KeyMap::Entry> makeKeysymTable() {
  using M = KeyMap::Modifier;
  using K = KeyMap::Key;
  std::unordered_map<std::uint32_t, KeyMap::Entry> t{
      {0xFF08, K{51}},
      {0xFF09, K{48}},
      {0xFF0D, K{36}},
      {0xFF1B, K{53}},
      {0xFF50, K{115}},
      {0xFF51, K{123}},
      {0xFF52, K{126}},
      {0xFF53, K{124}},
      {0xFF54, K{125}},
      {0xFF55, K{116}},
      {0xFF56, K{121}},
      {0xFF57, K{119}},
      {0xFFFF, K{117}},
      {0xFFE1, M{56, ModifierFlags::shift}},
      {0xFFE2, M{60, ModifierFlags::shift}},
      {0xFFE3, M{59, ModifierFlags::control}},
      {0xFFE4, M{62, ModifierFlags::control}},
      {0xFFE5, M{57, ModifierFlags::capsLock}},
      {0xFFE7, M{55, ModifierFlags::command}},
      {0xFFE8, M{54, ModifierFlags::command}},
      {0xFFE9, M{58, ModifierFlags::option}},
      {0xFFEA, M{61, ModifierFlags::option}},
      {0xFFEB, M{55, ModifierFlags::command}},
      {0xFFEC, M{54, ModifierFlags::command}},
  };
  for (std::uint32_t n = 0; n < functionKeyCodes.size(); ++n) t.emplace(0xFFBE + n, K{functionKeyCodes[n]});
  return t;
}

std::unordered_map<char32_t, KeyMap::Key> makeCharacterTable() {
  std::unordered_map<char32_t, KeyMap::Key> t;
  for (const auto& row : characterRows) {
    t[static_cast<unsigned char>(row.shifted)] = KeyMap::Key{row.keyCode, row.shifted != row.unshifted};
    t[static_cast<unsigned char>(row.unshifted)] = KeyMap::Key{row.keyCode, false};
  }
  return t;
}

}  // namespace

std::optional<KeyMap::Entry> KeyMap::entry(std::uint32_t keysym) {
  // Built once, on first use; C++ makes the initialisation thread-safe.
  static const auto keysyms = makeKeysymTable();
  static const auto characters = makeCharacterTable();

  if (auto it = keysyms.find(keysym); it != keysyms.end()) return it->second;

  // X11 Unicode symbols are 0x01000000 plus the code point; Latin-1 symbols
  // are their own code points. Everything between names keys by X11's own
  // numbering, which says nothing about the character, so it gives nothing.
  std::uint32_t codePoint;
  if (keysym > 0xFFFFFF) {
    codePoint = keysym & 0xFFFFFF;
  } else if (keysym <= 0xFF) {
    codePoint = keysym;
  } else {
    return std::nullopt;
  }
  if (codePoint >= 0x110000 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return std::nullopt;

  if (auto it = characters.find(codePoint); it != characters.end()) return it->second;
  // The test is on the symbol, so a Unicode symbol of a control character
  // is still typed as text.
  if (keysym >= 0xA0) return Text{std::u32string(1, static_cast<char32_t>(codePoint))};
  return std::nullopt;
}

}  // namespace tarnwick
