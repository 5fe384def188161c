#pragma once
// What the Linux input sinks (XTEST on X11, mutter's remote desktop on
// GNOME, which both take keysyms) share on top of the virtual-key table: the
// modifier keys an event asks to be held, and the keysym of a character.

#include <array>
#include <cstdint>
#include <utility>

#include "Platform/Input/InputEvents.h"
#include "Platform/Input/VirtualKeys.h"

namespace tarnwick {

// Whether a virtual key is a modifier key (Caps Lock included).
constexpr bool isModifierKey(const VirtualKey& k) { return k.isModifier() || k.keysyms[0] == keysym::capsLock; }

// The modifiers pressed for an event that asks for them, and their keys.
inline constexpr std::array<std::pair<ModifierFlags, std::uint32_t>, 4> modifierKeys{{
    {ModifierFlags::shift, keysym::shiftL},
    {ModifierFlags::control, keysym::controlL},
    {ModifierFlags::option, keysym::altL},
    {ModifierFlags::command, keysym::superL},
}};

// The keysym of a character: Latin-1 characters are their own keysyms,
// every other one is 0x01000000 plus its code point.
constexpr std::uint32_t keysymOf(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000u + static_cast<std::uint32_t>(c);
}

}  // namespace tarnwick
