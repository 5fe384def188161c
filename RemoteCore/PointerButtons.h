#pragma once
// Pointer input vocabulary carried by pointer, scroll and magnify messages.

#include <cstdint>
#include <optional>

#include "Base/OptionSet.h"

namespace tarnwick {

// The pressed pointer buttons; the raw value travels unchanged on the wire.
struct PointerButtons : OptionSet<PointerButtons, std::uint8_t> {
  using OptionSet::OptionSet;
  static const PointerButtons left;
  static const PointerButtons middle;
  static const PointerButtons right;
};
inline constexpr PointerButtons PointerButtons::left{0x01};
inline constexpr PointerButtons PointerButtons::middle{0x02};
inline constexpr PointerButtons PointerButtons::right{0x04};

// The phase of a scroll or magnify gesture.
enum class ScrollPhase : std::uint8_t {
  none = 0,
  began = 1,
  changed = 2,
  ended = 3,
  momentumBegan = 4,
  momentum = 5,
  momentumEnded = 6,
};

// The case for 0 to 6, nothing for any other raw value.
constexpr std::optional<ScrollPhase> scrollPhase(std::uint8_t rawValue) {
  if (rawValue > static_cast<std::uint8_t>(ScrollPhase::momentumEnded)) return std::nullopt;
  return static_cast<ScrollPhase>(rawValue);
}

}  // namespace tarnwick
