#pragma once
// An immutable, reference-counted run of bytes. Slicing shares the storage,
// so bulk payloads (video, audio, file and clipboard chunks) travel from the
// network to their consumer, or from the encoder to the socket, without being
// copied. Storage can be owned (a vector moved in) or borrowed from any
// reference-counted owner (an encoder's packet, a shared-memory mapping).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Takes ownership of the bytes without copying them.
  explicit ByteBuffer(std::vector<std::uint8_t>&& bytes);
  // Copies the bytes.
  static ByteBuffer copy(std::span<const std::uint8_t> bytes);
  static ByteBuffer copy(std::string_view text);
  // Refers to bytes kept alive by `owner`.
  static ByteBuffer wrap(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t operator[](std::size_t index) const { return data_[index]; }

  // A view of [offset, offset + length) sharing this buffer's storage.
  // Throws std::out_of_range when the range does not lie inside the buffer.
  ByteBuffer slice(std::size_t offset, std::size_t length) const;
  ByteBuffer slice(std::size_t offset) const { return slice(offset, offset <= size_ ? size_ - offset : 0); }

  // True when both buffers refer to the same underlying storage (tests use it
  // to prove that no copy was made).
  bool sharesStorageWith(const ByteBuffer& other) const { return owner_ && owner_ == other.owner_; }

  std::vector<std::uint8_t> toVector() const { return {data_, data_ + size_}; }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b);

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tarnwick
