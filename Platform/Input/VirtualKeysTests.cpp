/*
 * Checks the key table as plain data, with no X server. The first test walks all rows for clashes
 * that would make a lookup ambiguous in either direction; the other two compare the modifier rows
 * with lists written out here, so a changed modifier row needs its list changed too.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Platform/Input/VirtualKeys.h"

namespace tarnwick {
namespace {

TEST(VirtualKeys, EachCodeAndEachSymbolNamesOneKey) {
  std::set<std::uint16_t> codes;
  std::map<std::uint32_t, std::uint16_t> keyOfSymbol;
  for (const auto& key : virtualKeys) {
    EXPECT_TRUE(codes.insert(key.code).second) << key.code;
    // Comparing addresses needs the loop to bind by reference; a repeated code would yield the
    // earlier row.
    EXPECT_EQ(findVirtualKey(key.code), &key);
    // A set, because space is ' ' with and without Shift and would otherwise clash with itself.
    std::set<std::uint32_t> symbols(key.keysyms.begin(), key.keysyms.end());
    if (key.isCharacter()) symbols.insert(key.shifted);
    // 0 only fills unused keysym slots; left in, the second key with a free slot would count as a
    // duplicate.
    symbols.erase(0);
    EXPECT_FALSE(symbols.empty()) << key.code;
    for (std::uint32_t symbol : symbols) {
      const auto [it, isNew] = keyOfSymbol.emplace(symbol, key.code);
      EXPECT_TRUE(isNew) << "symbol " << symbol << " names keys " << it->second << " and " << key.code;
    }
  }
  // Codes 10 and 52 are gaps in the table, between 9 and 11 and between 51 and 53.
  EXPECT_EQ(findVirtualKey(10), nullptr);
  EXPECT_EQ(findVirtualKey(52), nullptr);
}

TEST(VirtualKeys, RightHandModifiersFallBackToTheirLeftHandTwin) {
  // right-hand key, left-hand twin
  const std::map<std::uint16_t, std::uint16_t> twins{{54, 55}, {60, 56}, {61, 58}, {62, 59}};
  for (const auto& key : virtualKeys) {
    const auto twin = twins.find(key.code);
    if (twin == twins.end()) {
      EXPECT_EQ(key.leftHand, VirtualKey::noKey) << key.code;
      continue;
    }
    ASSERT_EQ(key.leftHand, twin->second);
    const VirtualKey* left = findVirtualKey(key.leftHand);
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(key.isModifier());
    EXPECT_EQ(left->modifier, key.modifier);
    // The twin has no twin of its own, so the fallback ends after one step.
    EXPECT_EQ(left->leftHand, VirtualKey::noKey);
  }
}

TEST(VirtualKeys, ModifiersAndTheirFlags) {
  struct Case {
    std::uint16_t code;
    std::uint32_t firstSymbol;
    ModifierFlags flag;
  };
  const Case cases[] = {
      {54, keysym::superR, ModifierFlags::command},   {55, keysym::superL, ModifierFlags::command},
      {56, keysym::shiftL, ModifierFlags::shift},     {57, keysym::capsLock, ModifierFlags::capsLock},
      {58, keysym::altL, ModifierFlags::option},      {59, keysym::controlL, ModifierFlags::control},
      {60, keysym::shiftR, ModifierFlags::shift},     {61, keysym::altR, ModifierFlags::option},
      {62, keysym::controlR, ModifierFlags::control},
  };
  std::size_t modifiers = 0;
  for (const auto& key : virtualKeys) modifiers += key.isModifier() ? 1 : 0;
  // Catches a modifier added to the table but not to the cases, which the loop below would miss.
  EXPECT_EQ(modifiers, std::size(cases));
  for (const auto& c : cases) {
    const VirtualKey* key = findVirtualKey(c.code);
    ASSERT_NE(key, nullptr) << c.code;
    EXPECT_EQ(key->keysyms[0], c.firstSymbol) << c.code;
    EXPECT_EQ(key->modifier, c.flag) << c.code;
    EXPECT_FALSE(key->isCharacter());
  }
}

}  // namespace
}  // namespace tarnwick
