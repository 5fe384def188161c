#pragma once
// A key, named by its X11 key symbol: Latin-1 symbols equal their code
// points, function keys lie at 0xFF00-0xFFFF, and any other Unicode
// character U is 0x01000000 + U. Key messages carry these symbols.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tarnwick {

struct KeySym {
  std::uint32_t rawValue = 0;

  constexpr KeySym() = default;
  constexpr explicit KeySym(std::uint32_t raw) : rawValue(raw) {}

  // From one character given as UTF-8; it must be exactly one Unicode scalar.
  static std::optional<KeySym> fromCharacter(std::string_view utf8);
  // From a Unicode scalar value.
  static std::optional<KeySym> fromScalar(std::uint32_t scalar);
  // From a USB HID keyboard usage (usage page 0x07).
  static std::optional<KeySym> fromHidUsage(long long usage);
  // The client's conversion of a key press that carries both its HID usage
  // and the characters it typed: a character key typing one character uses
  // that character unless `ignoringCharacters`; everything else the usage.
  static std::optional<KeySym> fromHidUsage(long long usage, std::string_view characters, bool ignoringCharacters);

  friend constexpr bool operator==(KeySym, KeySym) = default;

  static const KeySym space, backspace, tab, returnKey, escape, home, left, up, right, down, pageUp, pageDown, end,
      deleteKey, f1, leftShift, rightShift, leftControl, rightControl, capsLock, leftAlt, rightAlt, leftSuper,
      rightSuper;
};

inline constexpr KeySym KeySym::space{0x20};
inline constexpr KeySym KeySym::backspace{0xFF08};
inline constexpr KeySym KeySym::tab{0xFF09};
inline constexpr KeySym KeySym::returnKey{0xFF0D};
inline constexpr KeySym KeySym::escape{0xFF1B};
inline constexpr KeySym KeySym::home{0xFF50};
inline constexpr KeySym KeySym::left{0xFF51};
inline constexpr KeySym KeySym::up{0xFF52};
inline constexpr KeySym KeySym::right{0xFF53};
inline constexpr KeySym KeySym::down{0xFF54};
inline constexpr KeySym KeySym::pageUp{0xFF55};
inline constexpr KeySym KeySym::pageDown{0xFF56};
inline constexpr KeySym KeySym::end{0xFF57};
// Forward delete ("delete" is a C++ keyword).
inline constexpr KeySym KeySym::deleteKey{0xFFFF};
// F2 to F12 follow F1 at 0xFFBF to 0xFFC9.
inline constexpr KeySym KeySym::f1{0xFFBE};
inline constexpr KeySym KeySym::leftShift{0xFFE1};
inline constexpr KeySym KeySym::rightShift{0xFFE2};
inline constexpr KeySym KeySym::leftControl{0xFFE3};
inline constexpr KeySym KeySym::rightControl{0xFFE4};
inline constexpr KeySym KeySym::capsLock{0xFFE5};
inline constexpr KeySym KeySym::leftAlt{0xFFE9};
inline constexpr KeySym KeySym::rightAlt{0xFFEA};
inline constexpr KeySym KeySym::leftSuper{0xFFEB};
inline constexpr KeySym KeySym::rightSuper{0xFFEC};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::KeySym> {
  std::size_t operator()(tarnwick::KeySym k) const noexcept { return std::hash<std::uint32_t>{}(k.rawValue); }
};
