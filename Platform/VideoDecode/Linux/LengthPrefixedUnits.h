#pragma once
// The wire carries a frame as NAL units each behind a 4-byte big-endian
// length; libavcodec's parsers want Annex B (each unit behind a start code).
// Both prefixes are 4 bytes, so a frame converts in one pass of equal size.
// The bytes come from the network: every length is checked before use.

#include <cstddef>
#include <cstdint>
#include <span>

#include "Base/ByteBuffer.h"

namespace tarnwick {

// True when `frame` is one or more units, each a 4-byte length of at least 1
// followed by exactly that many bytes, with nothing left over.
bool isWellFormedLengthPrefixed(std::span<const std::uint8_t> frame);

// Writes `frame` to `destination` (the same size) with every length
// replaced by the start code 00 00 00 01. `frame` must be well formed.
void writeAnnexB(std::span<const std::uint8_t> frame, std::uint8_t* destination);

// The NAL unit type from a unit's first header byte(s); -1 when the unit is
// too short or its forbidden bit is set.
int h264UnitType(std::span<const std::uint8_t> unit);
int hevcUnitType(std::span<const std::uint8_t> unit);

}  // namespace tarnwick
