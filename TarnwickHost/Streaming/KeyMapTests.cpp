#include <gtest/gtest.h>

#include <set>

#include "TarnwickHost/Streaming/KeyMap.h"

namespace tarnwick {
namespace {

using Entry = std::optional<KeyMap::Entry>;

Entry key(std::uint16_t code, bool shift = false) { return KeyMap::Key{code, shift}; }
Entry modifier(std::uint16_t code, ModifierFlags flag) { return KeyMap::Modifier{code, flag}; }
Entry text(char32_t c) { return KeyMap::Text{std::u32string(1, c)}; }

TEST(KeyMap, GivesTheTabledEntry) {
  const struct {
    std::uint32_t keysym;
    Entry expected;
  } cases[] = {
      {0xFF0D, key(36)},
      {0xFF08, key(51)},
      {0xFFFF, key(117)},
      {0xFFBE, key(122)},  // F1
      {0xFFC9, key(111)},  // F12
      {0xFFE1, modifier(56, ModifierFlags::shift)},
      {0xFFE2, modifier(60, ModifierFlags::shift)},
      {0xFFE3, modifier(59, ModifierFlags::control)},
      {0xFFE5, modifier(57, ModifierFlags::capsLock)},
      {0xFFE7, modifier(55, ModifierFlags::command)},
      {0xFFEB, modifier(55, ModifierFlags::command)},
      {0xFFEA, modifier(61, ModifierFlags::option)},
      {0x41, key(0, true)},
      {0x61, key(0)},
      {0x20, key(49)},
      {0x40, key(19, true)},
      {0x7C, key(42, true)},
      {0x22, key(39, true)},
      {0x7E, key(50, true)},
      {0x01000041, key(0, true)},  // the Unicode symbol of 'A'
      {0xE9, text(U'é')},
      {0x010020AC, text(U'€')},
      {0x0100001B, text(U'\x1B')},  // a Unicode symbol of a control character is still text
      {0x09, std::nullopt},
      {0x1B, std::nullopt},
      {0x7F, std::nullopt},
      {0x0100D800, std::nullopt},  // a surrogate
      {0x01110000, std::nullopt},  // beyond Unicode
  };
  for (const auto& c : cases) EXPECT_EQ(KeyMap::entry(c.keysym), c.expected) << std::hex << c.keysym;
}

// X11's own symbols between 0x100 and 0xFFFFFF (Latin-2 to Greek, the
// keypad, dead keys, vendor keys) are not code points; outside the key
// table they give nothing rather than some unrelated character.
TEST(KeyMap, SymbolsOutsideTheTableBetweenLatin1AndUnicodeGiveNothing) {
  for (std::uint32_t keysym : {0x100u, 0x1A1u, 0x7C1u, 0xFE50u, 0xFF8Du, 0xFFE6u, 0xFFFFFFu})
    EXPECT_EQ(KeyMap::entry(keysym), std::nullopt) << std::hex << keysym;
}

TEST(KeyMap, PrintableAsciiAllHaveKeysAndOnlyShiftedCharactersNeedShift) {
  const std::string shifted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$%^&*()_+{}|:\"<>?~";
  std::set<std::uint16_t> codes;
  for (std::uint32_t c = 0x20; c <= 0x7E; ++c) {
    const auto e = KeyMap::entry(c);
    ASSERT_TRUE(e && std::holds_alternative<KeyMap::Key>(*e)) << c;
    const auto& k = std::get<KeyMap::Key>(*e);
    EXPECT_EQ(k.needsShift, shifted.find(static_cast<char>(c)) != std::string::npos) << static_cast<char>(c);
    codes.insert(k.keyCode);
  }
  EXPECT_EQ(codes.size(), 48u);
}

}  // namespace
}  // namespace tarnwick
