#pragma once
// The host's virtual key codes (the US ANSI layout) and the X11 keysyms of
// those keys: one table for both directions, from the symbol a device sends
// to the key it means (the key map) and from a key to the symbols a keyboard
// mapping may hold for it (the XTest sink).

#include <array>
#include <cstdint>
#include <initializer_list>

#include "Platform/Input/InputEvents.h"

namespace tarnwick {

// X11 keysyms the table names; Latin-1 characters are their own keysyms.
namespace keysym {
inline constexpr std::uint32_t backSpace = 0xFF08, tab = 0xFF09, returnKey = 0xFF0D, escape = 0xFF1B, home = 0xFF50,
                               left = 0xFF51, up = 0xFF52, right = 0xFF53, down = 0xFF54, pageUp = 0xFF55,
                               pageDown = 0xFF56, end = 0xFF57, deleteKey = 0xFFFF;
// F1 is 0xFFBE, F2 0xFFBF, and so on.
inline constexpr std::uint32_t f1 = 0xFFBE;
inline constexpr std::uint32_t shiftL = 0xFFE1, shiftR = 0xFFE2, controlL = 0xFFE3, controlR = 0xFFE4,
                               capsLock = 0xFFE5, metaL = 0xFFE7, metaR = 0xFFE8, altL = 0xFFE9, altR = 0xFFEA,
                               superL = 0xFFEB, superR = 0xFFEC;
}  // namespace keysym

struct VirtualKey {
  static constexpr std::uint16_t noKey = 0xFFFF;

  std::uint16_t code = 0;
  // The keysyms that name this key, preferred first; 0 ends the list. A
  // character key's is the character it types without Shift.
  std::array<std::uint32_t, 2> keysyms{};
  // The character a character key types with Shift; 0 for other keys.
  char32_t shifted = 0;
  // The flag a modifier key holds; empty for other keys.
  ModifierFlags modifier{};
  // A right-hand modifier's left-hand twin, whose keysyms stand in (symbol
  // by symbol) where a keyboard mapping lacks the right-hand ones.
  std::uint16_t leftHand = noKey;

  constexpr bool isCharacter() const { return shifted != 0; }
  constexpr bool isModifier() const { return !modifier.isEmpty(); }
};

namespace virtual_keys {
constexpr VirtualKey character(std::uint16_t code, char unshifted, char shifted) {
  return VirtualKey{code, {static_cast<unsigned char>(unshifted)}, static_cast<unsigned char>(shifted)};
}
constexpr VirtualKey key(std::uint16_t code, std::uint32_t symbol) { return VirtualKey{code, {symbol}}; }
constexpr VirtualKey modifier(std::uint16_t code, std::initializer_list<std::uint32_t> symbols, ModifierFlags flag,
                              std::uint16_t leftHand = VirtualKey::noKey) {
  VirtualKey k{code, {}, 0, flag, leftHand};
  std::size_t i = 0;
  for (std::uint32_t s : symbols) k.keysyms[i++] = s;
  return k;
}
}  // namespace virtual_keys

inline constexpr auto virtualKeys = [] {
  using namespace virtual_keys;
  using namespace keysym;
  return std::to_array<VirtualKey>({
      character(0, 'a', 'A'),
      character(1, 's', 'S'),
      character(2, 'd', 'D'),
      character(3, 'f', 'F'),
      character(4, 'h', 'H'),
      character(5, 'g', 'G'),
      character(6, 'z', 'Z'),
      character(7, 'x', 'X'),
      character(8, 'c', 'C'),
      character(9, 'v', 'V'),
      character(11, 'b', 'B'),
      character(12, 'q', 'Q'),
      character(13, 'w', 'W'),
      character(14, 'e', 'E'),
      character(15, 'r', 'R'),
      character(16, 'y', 'Y'),
      character(17, 't', 'T'),
      character(18, '1', '!'),
      character(19, '2', '@'),
      character(20, '3', '#'),
      character(21, '4', '$'),
      character(22, '6', '^'),
      character(23, '5', '%'),
      character(24, '=', '+'),
      character(25, '9', '('),
      character(26, '7', '&'),
      character(27, '-', '_'),
      character(28, '8', '*'),
      character(29, '0', ')'),
      character(30, ']', '}'),
      character(31, 'o', 'O'),
      character(32, 'u', 'U'),
      character(33, '[', '{'),
      character(34, 'i', 'I'),
      character(35, 'p', 'P'),
      key(36, returnKey),
      character(37, 'l', 'L'),
      character(38, 'j', 'J'),
      character(39, '\'', '"'),
      character(40, 'k', 'K'),
      character(41, ';', ':'),
      character(42, '\\', '|'),
      character(43, ',', '<'),
      character(44, '/', '?'),
      character(45, 'n', 'N'),
      character(46, 'm', 'M'),
      character(47, '.', '>'),
      key(48, tab),
      character(49, ' ', ' '),
      character(50, '`', '~'),
      key(51, backSpace),
      key(53, escape),
      modifier(54, {superR, metaR}, ModifierFlags::command, 55),
      modifier(55, {superL, metaL}, ModifierFlags::command),
      modifier(56, {shiftL}, ModifierFlags::shift),
      modifier(57, {capsLock}, ModifierFlags::capsLock),
      modifier(58, {altL}, ModifierFlags::option),
      modifier(59, {controlL}, ModifierFlags::control),
      modifier(60, {shiftR}, ModifierFlags::shift, 56),
      modifier(61, {altR}, ModifierFlags::option, 58),
      modifier(62, {controlR}, ModifierFlags::control, 59),
      key(96, f1 + 4),
      key(97, f1 + 5),
      key(98, f1 + 6),
      key(99, f1 + 2),
      key(100, f1 + 7),
      key(101, f1 + 8),
      key(103, f1 + 10),
      key(109, f1 + 9),
      key(111, f1 + 11),
      key(115, home),
      key(116, pageUp),
      key(117, deleteKey),
      key(118, f1 + 3),
      key(119, end),
      key(120, f1 + 1),
      key(121, pageDown),
      key(122, f1),
      key(123, left),
      key(124, right),
      key(125, down),
      key(126, up),
  });
}();

// The row of a virtual key code, or null when the table has none.
constexpr const VirtualKey* findVirtualKey(std::uint16_t code) {
  for (const auto& k : virtualKeys)
    if (k.code == code) return &k;
  return nullptr;
}

}  // namespace tarnwick
