/*
 * Checks and rewrites frames whose units sit behind 4-byte lengths, and reads the type out of a
 * unit's header. writeAnnexB copies by the lengths it reads without checking them, so
 * isWellFormedLengthPrefixed must have accepted the frame first.
 */
#include "Platform/VideoDecode/Linux/LengthPrefixedUnits.h"

#include <cstring>

namespace tarnwick {

namespace {
constexpr std::size_t prefixBytes = 4;
constexpr std::uint8_t startCode[prefixBytes] = {0, 0, 0, 1};

std::size_t readLength(const std::uint8_t* p) {
  return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | std::size_t{p[3]};
}
}  // namespace

bool isWellFormedLengthPrefixed(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return false;
  std::size_t offset = 0;
  while (offset < frame.size()) {
    if (frame.size() - offset < prefixBytes) return false;
    const std::size_t length = readLength(frame.data() + offset);
    offset += prefixBytes;
    // The subtraction cannot wrap because offset never passes the size, whereas offset + length
    // could where size_t has 32 bits.
    if (length == 0 || length > frame.size() - offset) return false;
    offset += length;
  }
  return true;
}

void writeAnnexB(std::span<const std::uint8_t> frame, std::uint8_t* destination) {
  std::size_t offset = 0;
  while (offset + prefixBytes <= frame.size()) {
    const std::size_t length = readLength(frame.data() + offset);
    std::memcpy(destination + offset, startCode, prefixBytes);
    std::memcpy(destination + offset + prefixBytes, frame.data() + offset + prefixBytes, length);
    offset += prefixBytes + length;
  }
}

int h264UnitType(std::span<const std::uint8_t> unit) {
  if (unit.empty() || (unit[0] & 0x80) != 0) return -1;
  return unit[0] & 0x1F;
}

int hevcUnitType(std::span<const std::uint8_t> unit) {
  if (unit.size() < 2 || (unit[0] & 0x80) != 0) return -1;
  // The type is the six bits below the forbidden bit: a first byte of 0x42 gives 0x21, which is
  // 33, an SPS.
  return (unit[0] >> 1) & 0x3F;
}

}  // namespace tarnwick
