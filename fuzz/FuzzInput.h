#pragma once
// Reads a fuzz target's input as fields: bytes, two-byte big-endian numbers
// and runs of bytes, with zeros (and shorter runs) once it is used up.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::fuzz {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool more() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint16_t twoBytes() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
  // At most `n` bytes, as many as are left.
  std::span<const std::uint8_t> bytes(std::size_t n) {
    n = std::min(n, size - at);
    const std::span<const std::uint8_t> out(data + at, n);
    at += n;
    return out;
  }
};

}  // namespace tarnwick::fuzz
