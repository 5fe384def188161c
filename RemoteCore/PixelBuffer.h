#pragma once
// A raster of 32-bit pixels, 0xAARRGGBB (blue in the low byte), row-major
// with the top row first, and the operations a remote-screen client needs.
// A value: copies share the raster until one of them writes.
//
// Operations whose coordinates or sizes do not fit the buffer throw
// Failure<PixelBufferError> and change nothing. All bounds are checked in 64
// bits without overflow, so no argument can reach memory outside the raster.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Image/ImageBuffer.h"
#include "RemoteCore/PixelRect.h"

namespace tarnwick {

class PixelBuffer {
 public:
  static constexpr std::uint32_t opaqueBlack = 0xFF000000;

  // 0 x 0, no pixels.
  PixelBuffer() = default;
  // Negative sizes become 0. Throws std::length_error when the pixel count
  // cannot be held in memory.
  PixelBuffer(std::int64_t width, std::int64_t height, std::uint32_t colour = opaqueBlack);

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  std::span<const std::uint32_t> pixels() const;

  // Throws when (x, y) is outside the buffer.
  std::uint32_t pixel(std::int64_t x, std::int64_t y) const;
  // True when the rectangle has no negative field and lies inside the buffer;
  // an empty rectangle at a valid position is contained.
  bool contains(const PixelRect& rect) const;

  // Becomes a new opaque black buffer of this size, also when the size is unchanged.
  void resize(std::int64_t width, std::int64_t height);
  void fill(const PixelRect& rect, std::uint32_t colour);
  // `pixels` holds exactly rect.width x rect.height entries, row by row.
  void write(const PixelRect& rect, std::span<const std::uint32_t> pixels);
  // Copies the rectangle from `other`, which must have this buffer's size.
  void copy(const PixelRect& rect, const PixelBuffer& other);
  // Moves a region inside the buffer; correct for any overlap.
  void copyRect(std::int64_t sourceX, std::int64_t sourceY, std::int64_t destinationX, std::int64_t destinationY,
                std::int64_t width, std::int64_t height);

  // The raster as an opaque BGRA picture (the top byte of every pixel is
  // ignored and the picture's alpha is 0xFF); nothing when the buffer is empty
  // or the picture cannot be made.
  std::optional<ImageBuffer> image() const;

  friend bool operator==(const PixelBuffer& a, const PixelBuffer& b);

 private:
  std::uint32_t* row(std::int64_t y);
  const std::uint32_t* row(std::int64_t y) const;
  // Gives this buffer a raster of its own before it writes.
  void detach();
  void requireContained(const PixelRect& rect) const;

  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  std::shared_ptr<std::vector<std::uint32_t>> pixels_;
};

// A picture from 0xAARRGGBB words as BGRA bytes, rows top to bottom. With
// `opaque` the alpha byte is set to 0xFF, else it is kept as given. Nothing
// for an empty size, a pixel count other than width x height, or a picture
// that cannot be made.
std::optional<ImageBuffer> makeBgraImage(std::span<const std::uint32_t> pixels, std::int64_t width, std::int64_t height,
                                         bool opaque);

}  // namespace tarnwick
