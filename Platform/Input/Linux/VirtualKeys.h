#pragma once
// The host's virtual key codes (US layout) and the X keysyms they stand for,
// shared by the Linux input sinks (XTEST on X11, mutter's remote desktop on
// GNOME, which both take keysyms).

#include <array>
#include <cstdint>
#include <utility>

#include "Platform/Input/InputEvents.h"

namespace tarnwick {

// Keysyms of the modifier keys.
inline constexpr std::uint32_t noSymbol = 0;
constexpr std::uint32_t shiftL = 0xFFE1, shiftR = 0xFFE2, controlL = 0xFFE3, controlR = 0xFFE4, capsLock = 0xFFE5,
                        metaL = 0xFFE7, metaR = 0xFFE8, altL = 0xFFE9, altR = 0xFFEA, superL = 0xFFEB, superR = 0xFFEC;

struct VirtualKey {
  std::uint16_t code;
  std::array<std::uint32_t, 4> keysyms;  // in order of preference; 0 ends the list
  ModifierFlags modifier;                // the flag a modifier key holds
};

// The host's virtual key codes (US layout) and the X keysyms of those keys.
// Right-hand modifiers fall back to the left-hand ones where a keyboard
// mapping lacks them; Command is Super (or Meta).
inline constexpr VirtualKey virtualKeys[] = {
    {0, {'a'}, {}},
    {1, {'s'}, {}},
    {2, {'d'}, {}},
    {3, {'f'}, {}},
    {4, {'h'}, {}},
    {5, {'g'}, {}},
    {6, {'z'}, {}},
    {7, {'x'}, {}},
    {8, {'c'}, {}},
    {9, {'v'}, {}},
    {11, {'b'}, {}},
    {12, {'q'}, {}},
    {13, {'w'}, {}},
    {14, {'e'}, {}},
    {15, {'r'}, {}},
    {16, {'y'}, {}},
    {17, {'t'}, {}},
    {18, {'1'}, {}},
    {19, {'2'}, {}},
    {20, {'3'}, {}},
    {21, {'4'}, {}},
    {22, {'6'}, {}},
    {23, {'5'}, {}},
    {24, {'='}, {}},
    {25, {'9'}, {}},
    {26, {'7'}, {}},
    {27, {'-'}, {}},
    {28, {'8'}, {}},
    {29, {'0'}, {}},
    {30, {']'}, {}},
    {31, {'o'}, {}},
    {32, {'u'}, {}},
    {33, {'['}, {}},
    {34, {'i'}, {}},
    {35, {'p'}, {}},
    {36, {0xFF0D}, {}},
    {37, {'l'}, {}},
    {38, {'j'}, {}},
    {39, {'\''}, {}},
    {40, {'k'}, {}},
    {41, {';'}, {}},
    {42, {'\\'}, {}},
    {43, {','}, {}},
    {44, {'/'}, {}},
    {45, {'n'}, {}},
    {46, {'m'}, {}},
    {47, {'.'}, {}},
    {48, {0xFF09}, {}},
    {49, {' '}, {}},
    {50, {'`'}, {}},
    {51, {0xFF08}, {}},
    {53, {0xFF1B}, {}},
    {54, {superR, superL, metaR, metaL}, ModifierFlags::command},
    {55, {superL, metaL}, ModifierFlags::command},
    {56, {shiftL}, ModifierFlags::shift},
    {57, {capsLock}, {}},
    {58, {altL}, ModifierFlags::option},
    {59, {controlL}, ModifierFlags::control},
    {60, {shiftR, shiftL}, ModifierFlags::shift},
    {61, {altR, altL}, ModifierFlags::option},
    {62, {controlR, controlL}, ModifierFlags::control},
    {96, {0xFFC2}, {}},
    {97, {0xFFC3}, {}},
    {98, {0xFFC4}, {}},
    {99, {0xFFC0}, {}},
    {100, {0xFFC5}, {}},
    {101, {0xFFC6}, {}},
    {103, {0xFFC8}, {}},
    {109, {0xFFC7}, {}},
    {111, {0xFFC9}, {}},
    {115, {0xFF50}, {}},
    {116, {0xFF55}, {}},
    {117, {0xFFFF}, {}},
    {118, {0xFFC1}, {}},
    {119, {0xFF57}, {}},
    {120, {0xFFBF}, {}},
    {121, {0xFF56}, {}},
    {122, {0xFFBE}, {}},
    {123, {0xFF51}, {}},
    {124, {0xFF53}, {}},
    {125, {0xFF54}, {}},
    {126, {0xFF52}, {}},
};

inline const VirtualKey* virtualKey(std::uint16_t code) {
  for (const auto& k : virtualKeys)
    if (k.code == code) return &k;
  return nullptr;
}

// Whether a virtual key is a modifier key (Caps Lock included).
inline bool isModifierKey(const VirtualKey& k) { return !k.modifier.isEmpty() || k.keysyms[0] == capsLock; }

// The modifiers pressed for an event that asks for them, and their keys.
inline constexpr std::array<std::pair<ModifierFlags, std::uint32_t>, 4> modifierKeys{{
    {ModifierFlags::shift, shiftL},
    {ModifierFlags::control, controlL},
    {ModifierFlags::option, altL},
    {ModifierFlags::command, superL},
}};

// The keysym of a character: Latin-1 characters are their own keysyms,
// every other one is 0x01000000 plus its code point.
inline std::uint32_t keysymOf(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000u + static_cast<std::uint32_t>(c);
}

}  // namespace tarnwick
