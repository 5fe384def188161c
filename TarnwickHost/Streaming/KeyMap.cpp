#include "TarnwickHost/Streaming/KeyMap.h"

#include <unordered_map>

#include "Platform/Input/VirtualKeys.h"

namespace tarnwick {
namespace {

// The keys named by symbols of their own (everything but characters):
// modifiers with their flag, the others by their code.
std::unordered_map<std::uint32_t, KeyMap::Entry> makeKeysymTable() {
  std::unordered_map<std::uint32_t, KeyMap::Entry> t;
  for (const auto& key : virtualKeys) {
    if (key.isCharacter()) continue;
    for (std::uint32_t symbol : key.keysyms) {
      if (symbol == 0) break;
      if (key.isModifier()) {
        t.emplace(symbol, KeyMap::Modifier{key.code, key.modifier});
      } else {
        t.emplace(symbol, KeyMap::Key{key.code});
      }
    }
  }
  return t;
}

// The characters of the US layout: each with its key, and whether it needs
// Shift (a key typing the same character either way does not).
std::unordered_map<char32_t, KeyMap::Key> makeCharacterTable() {
  std::unordered_map<char32_t, KeyMap::Key> t;
  for (const auto& key : virtualKeys) {
    if (!key.isCharacter()) continue;
    const auto unshifted = static_cast<char32_t>(key.keysyms[0]);
    t[key.shifted] = KeyMap::Key{key.code, key.shifted != unshifted};
    t[unshifted] = KeyMap::Key{key.code, false};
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
