#pragma once
// Converts a BGRA picture (the X server's 32-bit pixels, read in place from
// shared memory) to NV12 video range with libyuv, into a picture of a small
// pool, scaling first when the sizes differ. BT.601 coefficients, as the
// encoder's stream declares them.

#include <cstdint>
#include <optional>

#include "Platform/Capture/Linux/ImagePool.h"
#include "Platform/Capture/ScreenCapture.h"

namespace tarnwick {

class Nv12FrameConverter {
 public:
  // Throws Failure<CaptureError> when the pictures cannot be allocated.
  Nv12FrameConverter(std::int32_t width, std::int32_t height, int poolSize);

  // Where a picture goes in the output: even offsets and sizes inside it.
  using Area = CaptureRect;

  // None while every picture of the pool is still in use, or for a source
  // that is not BGRA.
  std::optional<ImageBuffer> convert(const ImageBuffer& bgra);
  // The source scaled into `area` of the picture, the rest black; none as
  // above, or for an area that is not inside the output on even bounds.
  std::optional<ImageBuffer> convert(const ImageBuffer& bgra, const Area& area);
  bool hasFreePicture() const { return pool_->hasFreePicture(); }
  // Band by band, for a source of the output size: a free picture (none
  // while all are out), then rows [top, bottom) of `bgra` into it (even
  // bounds); false for a source of another size.
  bool needsScaling(const ImageBuffer& bgra) const;
  std::optional<ImageBuffer> acquire() { return pool_->acquire(); }
  bool convertRows(const ImageBuffer& bgra, std::int32_t top, std::int32_t bottom, ImageBuffer& out);
  // `band` (the output's width, an even number of rows) into `out` from row
  // `top` (even) on.
  bool convertBand(const ImageBuffer& band, std::int32_t top, ImageBuffer& out);

 private:
  bool convertSpan(const std::uint8_t* rows, std::size_t bytesPerRow, std::int32_t top, std::int32_t bottom,
                   ImageBuffer& out);

  std::int32_t width_;
  std::int32_t height_;
  std::optional<ImagePool> pool_;
  std::optional<ImageBuffer> scaled_;  // BGRA at the output size, when scaling
  std::optional<ImageBuffer> fitted_;  // BGRA at the area's size, when placing
};

}  // namespace tarnwick
