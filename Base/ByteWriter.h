/*
 * Builds a byte sequence by appending at its end. Big-endian values wider than a byte are first
 * turned into an unsigned type of the same width, so one template can emit them. When a length
 * must precede its data, write a placeholder u32, remember its offset and patch it once the size
 * is known.
 */
#pragma once
// Appends big-endian integers and raw bytes to a growing vector. Floating
// point values are written as their IEEE-754 bit patterns, big-endian.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t reserve) { bytes_.reserve(reserve); }

  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u16(std::uint16_t v) { appendBigEndian(v); }
  void u32(std::uint32_t v) { appendBigEndian(v); }
  void u64(std::uint64_t v) { appendBigEndian(v); }
  void i16(std::int16_t v) { appendBigEndian(static_cast<std::uint16_t>(v)); }
  void i32(std::int32_t v) { appendBigEndian(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) { appendBigEndian(static_cast<std::uint64_t>(v)); }
  void f32(float v) { appendBigEndian(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { appendBigEndian(std::bit_cast<std::uint64_t>(v)); }
  // Little-endian 16-bit value (PCM samples travel little-endian).
  void i16le(std::int16_t v) {
    // Going through unsigned keeps the bit pattern: -2 becomes 0xFFFE and is stored as FE FF.
    auto u = static_cast<std::uint16_t>(v);
    bytes_.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  void bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void bytes(std::string_view text) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
    bytes_.insert(bytes_.end(), first, first + text.size());
  }
  // Overwrites four bytes already written at `offset` (length prefixes).
  void patchU32(std::size_t offset, std::uint32_t v) {
    // Needs offset + 4 <= size(), since these writes do not grow the vector.
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }

  std::size_t size() const { return bytes_.size(); }
  // Refers to the live vector, so a later append may invalidate pointers into it.
  const std::vector<std::uint8_t>& view() const { return bytes_; }
  // Moves the contents out, so call it last.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  template <typename U>
  void appendBigEndian(U v) {
    // The shift is signed so that the loop can end below zero; for 16 bits it takes the values 8
    // and 0.
    for (int shift = 8 * (static_cast<int>(sizeof(U)) - 1); shift >= 0; shift -= 8)
      bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tarnwick
