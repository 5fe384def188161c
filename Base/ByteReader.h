#pragma once
// Bounds-checked big-endian reader. Every read past the end throws
// ReadPastEnd and leaves nothing half-read visible; parsers of bytes from the
// network catch it and report their own "truncated" error. When the reader
// was made from a ByteBuffer, slice() shares that buffer's storage.

#include <bit>
#include <cstdint>
#include <exception>
#include <span>
#include <string_view>

#include "Base/ByteBuffer.h"

namespace tarnwick {

struct ReadPastEnd : std::exception {
  const char* what() const noexcept override { return "read past the end of the data"; }
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit ByteReader(const ByteBuffer& buffer) : bytes_(buffer.span()), buffer_(&buffer) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(readBigEndian<std::uint8_t>()); }
  std::uint16_t u16() { return readBigEndian<std::uint16_t>(); }
  std::uint32_t u32() { return readBigEndian<std::uint32_t>(); }
  std::uint64_t u64() { return readBigEndian<std::uint64_t>(); }
  std::int16_t i16() { return static_cast<std::int16_t>(readBigEndian<std::uint16_t>()); }
  std::int32_t i32() { return static_cast<std::int32_t>(readBigEndian<std::uint32_t>()); }
  std::int64_t i64() { return static_cast<std::int64_t>(readBigEndian<std::uint64_t>()); }
  float f32() { return std::bit_cast<float>(readBigEndian<std::uint32_t>()); }
  double f64() { return std::bit_cast<double>(readBigEndian<std::uint64_t>()); }
  std::int16_t i16le() {
    require(2);
    auto v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return static_cast<std::int16_t>(v);
  }

  // The next `count` bytes, as a view into the reader's input.
  std::span<const std::uint8_t> bytes(std::size_t count) {
    require(count);
    auto out = bytes_.subspan(pos_, count);
    pos_ += count;
    return out;
  }
  std::string_view text(std::size_t count) {
    auto raw = bytes(count);
    return {reinterpret_cast<const char*>(raw.data()), raw.size()};
  }
  // The next `count` bytes as a buffer; shares storage when possible.
  ByteBuffer slice(std::size_t count) {
    require(count);
    ByteBuffer out = buffer_ ? buffer_->slice(pos_, count) : ByteBuffer::copy(bytes_.subspan(pos_, count));
    pos_ += count;
    return out;
  }
  void skip(std::size_t count) {
    require(count);
    pos_ += count;
  }

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool atEnd() const { return pos_ == bytes_.size(); }

 private:
  void require(std::size_t count) const {
    if (count > bytes_.size() - pos_) throw ReadPastEnd{};
  }
  template <typename U>
  U readBigEndian() {
    require(sizeof(U));
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | static_cast<U>(bytes_[pos_ + i]));
    pos_ += sizeof(U);
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  const ByteBuffer* buffer_ = nullptr;
  std::size_t pos_ = 0;
};

}  // namespace tarnwick
