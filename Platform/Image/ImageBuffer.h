#pragma once
// A reference-counted picture in one of the pixel formats the screen, camera
// and video paths exchange. Copies of an ImageBuffer share the pixels; the
// storage is either allocated here or borrowed from an owner (a shared-memory
// mapping, a decoder's frame) that the buffer keeps alive.
//
// Formats:
//   bgra            one plane, 4 bytes a pixel, B G R A in memory order
//   nv12VideoRange  8-bit 4:2:0, plane 0 luma (16-235), plane 1 interleaved
//                   Cb/Cr at half width and half height (16-240)

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarnwick {

enum class PixelFormat { bgra, nv12VideoRange };

struct ImagePlane {
  std::uint8_t* data = nullptr;
  std::size_t bytesPerRow = 0;
  std::size_t width = 0;   // in samples of this plane (pixels, or chroma pairs)
  std::size_t height = 0;  // rows
};

class ImageBuffer {
 public:
  ImageBuffer() = default;

  // Allocates a zeroed picture with rows aligned to 64 bytes. None when the
  // size is zero or its byte count does not fit memory arithmetic.
  static std::optional<ImageBuffer> create(PixelFormat format, std::size_t width, std::size_t height);
  // Refers to planes kept alive by `owner`. The caller states each plane's
  // stride; none when a stride is shorter than the plane's row.
  static std::optional<ImageBuffer> wrap(std::shared_ptr<void> owner, PixelFormat format, std::size_t width,
                                         std::size_t height, std::array<std::uint8_t*, 2> planes,
                                         std::array<std::size_t, 2> bytesPerRow);

  explicit operator bool() const { return owner_ != nullptr; }
  PixelFormat format() const { return format_; }
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t planeCount() const { return format_ == PixelFormat::bgra ? 1 : 2; }
  // Plane 0 or 1; an empty plane for an index the format does not have.
  ImagePlane plane(std::size_t index) const;

  // Bytes of one pixel row of a plane, without padding.
  static std::size_t rowBytes(PixelFormat format, std::size_t plane, std::size_t width);
  static std::size_t planeHeight(PixelFormat format, std::size_t plane, std::size_t height);

 private:
  std::shared_ptr<void> owner_;
  PixelFormat format_ = PixelFormat::bgra;
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  std::array<std::uint8_t*, 2> planes_{};
  std::array<std::size_t, 2> bytesPerRow_{};
};

}  // namespace tarnwick
