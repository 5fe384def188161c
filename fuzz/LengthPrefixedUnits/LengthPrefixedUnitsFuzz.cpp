// Checks arbitrary video frames as the decoder does before it hands them to
// libavcodec: a frame it calls well formed rewrites to start codes in place of
// every length, unit for unit, and each unit's type reads without going past it.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "Platform/VideoDecode/Linux/LengthPrefixedUnits.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  using tarnwick::fuzz::require;
  const std::span<const std::uint8_t> frame(data, size);
  if (!isWellFormedLengthPrefixed(frame)) return 0;
  // Exactly as large as the frame, so a write past it is caught.
  std::vector<std::uint8_t> annexB(size);
  writeAnnexB(frame, annexB.data());
  const std::uint8_t startCode[4] = {0, 0, 0, 1};
  std::size_t units = 0;
  for (std::size_t at = 0; at < size; ++units) {
    require(size - at > 4);
    const std::size_t length = std::size_t{data[at]} << 24 | std::size_t{data[at + 1]} << 16 |
                               std::size_t{data[at + 2]} << 8 | std::size_t{data[at + 3]};
    require(length >= 1 && length <= size - at - 4);
    require(std::memcmp(annexB.data() + at, startCode, 4) == 0);
    require(std::memcmp(annexB.data() + at + 4, data + at + 4, length) == 0);
    const auto unit = frame.subspan(at + 4, length);
    require(h264UnitType(unit) >= -1 && h264UnitType(unit) < 32);
    require(hevcUnitType(unit) >= -1 && hevcUnitType(unit) < 64);
    at += 4 + length;
  }
  require(units >= 1);
  return 0;
}
