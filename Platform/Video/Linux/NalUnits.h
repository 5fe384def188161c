#pragma once
// NAL unit framing: Annex B (start codes) and 4-byte big-endian length
// prefixes, and which units are parameter sets.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Video/EncodedSample.h"

namespace tarnwick::nal {

using Unit = std::span<const std::uint8_t>;

// Units of an Annex B stream (3- or 4-byte start codes), without start codes.
std::vector<Unit> splitAnnexB(std::span<const std::uint8_t> stream);
// Units behind 4-byte lengths; none when a length runs past the end.
std::optional<std::vector<Unit>> splitLengthPrefixed(std::span<const std::uint8_t> stream);
// The units of an Annex B stream, each behind its 4-byte length.
std::vector<std::uint8_t> lengthPrefixed(std::span<const std::uint8_t> annexB);
// VPS/SPS/PPS for HEVC, SPS/PPS for H.264.
bool isParameterSet(EncoderCodec codec, Unit unit);
// The parameter sets among `units`, copied, in order.
std::vector<ByteBuffer> parameterSets(EncoderCodec codec, const std::vector<Unit>& units);

}  // namespace tarnwick::nal
