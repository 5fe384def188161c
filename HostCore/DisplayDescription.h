#pragma once
// What the display planning needs to know of one display.

#include <cstdint>

namespace tarnwick {

// Vendor number of a display that is treated like the built-in panel: it is
// mirrored onto the session's display and never counts as an external one.
// The host's own virtual displays carry 0x4D52 instead.
inline constexpr std::uint32_t standInVendor = 0x6161706C;

struct DisplayDescription {
  std::uint32_t id = 0;
  bool isBuiltin = false;
  std::uint32_t vendor = 0;
  std::uint32_t mirrors = 0;  // id of the display this one mirrors; 0 for none

  friend bool operator==(const DisplayDescription&, const DisplayDescription&) = default;
};

}  // namespace tarnwick
