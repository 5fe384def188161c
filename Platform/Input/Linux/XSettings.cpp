/*
 * Finds the settings manager through its selection, fetches its property and searches the bytes
 * for one integer setting. Parsing is kept apart from the X requests, so it works on any byte
 * span. Settings have varying lengths and no index, so each one before the match has to be read
 * through in full to find where the next starts.
 */
#include "Platform/Input/Linux/XSettings.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "Base/ByteReader.h"

namespace tarnwick {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> property, std::string_view name) {
  // Layout: byte order (0 LSB first, 1 MSB first), 3 unused, serial, count,
  // then per setting: type (0 integer, 1 string, 2 colour), unused, name
  // length, name padded to 4, last-change serial, value.
  try {
    ByteReader r(property);
    const bool lsbFirst = r.u8() == 0;
    r.skip(3);
    // The reader takes the most significant byte first, so values are swapped when the property
    // says LSB first.
    auto u16 = [&] {
      const std::uint16_t v = r.u16();
      return lsbFirst ? __builtin_bswap16(v) : v;
    };
    auto u32 = [&] {
      const std::uint32_t v = r.u32();
      return lsbFirst ? __builtin_bswap32(v) : v;
    };
    u32();  // serial
    // The count is not checked against the size; one that is too large makes the reader throw
    // ReadPastEnd, which ends in none.
    const std::uint32_t count = u32();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t type = r.u8();
      r.skip(1);
      const std::uint16_t length = u16();
      const std::string_view settingName = r.text(length);
      // Skips only the padding, as the name itself is already consumed: 3 bytes after a name of 5.
      r.skip(padded(length) - length);
      u32();  // last-change serial
      switch (type) {
        case 0: {
          // The value is read before the names are compared, so a mismatch still leaves the reader
          // at the next setting.
          const auto value = static_cast<std::int32_t>(u32());
          if (settingName == name) return value;
          break;
        }
        case 1: {
          // A string setting is skipped even if its name matches, so asking for it as an integer
          // gives none.
          const std::uint32_t size = u32();
          r.skip(padded(size));
          break;
        }
        // A colour is four 16-bit channels, 8 bytes.
        case 2: r.skip(8); break;
        // The size of an unknown type can't be told, so nothing after it could be located.
        default: return std::nullopt;
      }
    }
  } catch (const ReadPastEnd&) {
  }
  return std::nullopt;
}

std::optional<std::int32_t> readXSettingsInteger(xcb_connection_t* c, int screen, std::string_view name) {
  // Each screen has its own selection, such as _XSETTINGS_S0 for screen 0.
  const xcb_atom_t selection = atom(c, "_XSETTINGS_S" + std::to_string(screen));
  const xcb_atom_t settings = atom(c, "_XSETTINGS_SETTINGS");
  if (selection == XCB_ATOM_NONE || settings == XCB_ATOM_NONE) return std::nullopt;
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
  // The manager owns the selection while it runs, and its window carries the property; no owner
  // means no manager.
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  // Settings are small; 64 KiB (in 4-byte units) covers any real manager.
  Reply<xcb_get_property_reply_t> property(
      xcb_get_property_reply(c, xcb_get_property(c, 0, owner->owner, settings, settings, 0, 16384), nullptr),
      &std::free);
  if (!property || property->format != 8) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(property.get()));
  const auto size = static_cast<std::size_t>(xcb_get_property_value_length(property.get()));
  // The span points into the reply, which lives until this returns; the result is a plain integer,
  // so nothing refers to it afterwards.
  return xsettingsInteger({bytes, size}, name);
}

}  // namespace tarnwick
