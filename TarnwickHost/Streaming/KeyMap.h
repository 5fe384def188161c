#pragma once
// Turns the X11 key symbols the device sends into what the input injector
// posts: a modifier key with its flag, an ordinary key by its virtual key
// code (US layout) with or without Shift, or a character typed as text.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Input/InputEvents.h"

namespace tarnwick {

struct KeyMap {
  struct Modifier {
    std::uint16_t keyCode = 0;
    ModifierFlags flag;
    friend bool operator==(const Modifier&, const Modifier&) = default;
  };
  struct Key {
    std::uint16_t keyCode = 0;
    bool needsShift = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Text {
    std::u32string text;  // one character
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Entry = std::variant<Modifier, Key, Text>;

  // The entry for a key symbol, or none when the symbol is not usable:
  // control characters, code points that are not Unicode scalars, and
  // symbols from 0x100 to 0xFFFFFF that the key table does not name (those
  // are X11's legacy and vendor symbols, not code points).
  static std::optional<Entry> entry(std::uint32_t keysym);
};

}  // namespace tarnwick
