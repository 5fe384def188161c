#pragma once
// A picture in sealed shared memory, the form in which camera frames pass
// between processes. The pixels live in a memfd that is sealed against
// writing, shrinking and growing once drawn, so a frame can be handed to any
// number of readers by descriptor, never copied, and no holder of the
// descriptor can change or truncate it under another.
//
// Frames from another process are adopted only after checking that the
// memory is sealed against shrinking and writing, that its size covers every
// plane's rows at the stated stride, and that the layout is one of ours.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Base/UniqueFd.h"
#include "Platform/Camera/CameraError.h"
#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {

// Where a picture's planes lie in its shared memory.
struct SharedImageLayout {
  PixelFormat format = PixelFormat::bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::uint64_t, 2> offsets{};
  std::array<std::uint64_t, 2> bytesPerRow{};

  // Bytes from the start of the memory to the end of the last plane; none when
  // the layout is not a valid one (zero or oversized dimensions, a stride
  // shorter than a row, overflowing arithmetic).
  std::optional<std::uint64_t> requiredSize() const;
  friend bool operator==(const SharedImageLayout&, const SharedImageLayout&) = default;
};

class SharedImage {
 public:
  SharedImage() = default;

  // New shared memory holding a zeroed picture, handed to `draw` while still
  // writable; sealed afterwards. None when the memory can't be made or `draw`
  // answers false.
  static std::optional<SharedImage> make(PixelFormat format, std::size_t width, std::size_t height,
                                         const std::function<bool(const ImageBuffer&)>& draw);
  // A sealed copy of any picture.
  static std::optional<SharedImage> copyOf(const ImageBuffer& image);
  // Memory received from a peer, mapped read-only once it passes the checks
  // above. The error tells what was wrong.
  static std::optional<SharedImage> adopt(UniqueFd memory, const SharedImageLayout& layout,
                                          CameraError* error = nullptr);

  explicit operator bool() const { return static_cast<bool>(image_); }
  // The pixels, mapped read-only: writing through this buffer faults.
  const ImageBuffer& image() const { return image_; }
  const SharedImageLayout& layout() const { return layout_; }
  // The sealed memory, for passing to another process.
  int fd() const;
  // True when both refer to the same memory.
  bool isSameMemory(const SharedImage& other) const { return memory_ && memory_ == other.memory_; }

 private:
  struct Memory;
  std::shared_ptr<Memory> memory_;
  ImageBuffer image_;
  SharedImageLayout layout_;
};

}  // namespace tarnwick
