/*
 * Builds immutable views that pair a shared owner with a raw pointer and a size, so a slice keeps
 * the storage alive without copying it. Zero-length results hold no owner and a null pointer,
 * whichever route made them.
 */
#include "Base/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarnwick {

ByteBuffer::ByteBuffer(std::vector<std::uint8_t>&& bytes) {
  if (bytes.empty()) return;
  auto storage = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  data_ = storage->data();
  size_ = storage->size();
  owner_ = std::move(storage);
}

ByteBuffer ByteBuffer::copy(std::span<const std::uint8_t> bytes) {
  return ByteBuffer(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

ByteBuffer ByteBuffer::copy(std::string_view text) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
  return copy(std::span<const std::uint8_t>(first, text.size()));
}

ByteBuffer ByteBuffer::wrap(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) {
  ByteBuffer buffer;
  if (size == 0) return buffer;
  buffer.owner_ = std::move(owner);
  buffer.data_ = data;
  buffer.size_ = size;
  return buffer;
}

ByteBuffer ByteBuffer::slice(std::size_t offset, std::size_t length) const {
  // Subtracting avoids overflow: with offset 1 and the largest length, offset + length would wrap
  // to 0 and pass.
  if (offset > size_ || length > size_ - offset) throw std::out_of_range("ByteBuffer::slice outside the buffer");
  ByteBuffer part;
  if (length == 0) return part;
  part.owner_ = owner_;
  part.data_ = data_ + offset;
  part.size_ = length;
  return part;
}

bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
  if (a.size_ != b.size_) return false;
  // Empty buffers are settled first, as their pointers are null and memcmp must not get those.
  return a.size_ == 0 || a.data_ == b.data_ || std::memcmp(a.data_, b.data_, a.size_) == 0;
}

}  // namespace tarnwick
