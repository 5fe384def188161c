#include "Platform/Capture/Linux/Nv12FrameConverter.h"

#include <libyuv.h>

#include <cstring>

#include "Base/Error.h"
#include "Platform/Capture/CaptureError.h"

namespace tarnwick {

Nv12FrameConverter::Nv12FrameConverter(std::int32_t width, std::int32_t height, int poolSize)
    : width_(width), height_(height) {
  if (width > 0 && height > 0)
    pool_ = ImagePool::create(PixelFormat::nv12VideoRange, std::size_t(width), std::size_t(height), poolSize);
  if (!pool_) raise(CaptureError::failed("Couldn't allocate the capture pictures."));
}

std::optional<ImageBuffer> Nv12FrameConverter::convert(const ImageBuffer& bgra) {
  if (!bgra || bgra.format() != PixelFormat::bgra) return std::nullopt;
  // Taken before any scaling, so an exhausted pool costs no work.
  std::optional<ImageBuffer> out = pool_->acquire();
  if (!out) return std::nullopt;
  ImagePlane source = bgra.plane(0);
  if (source.width != std::size_t(width_) || source.height != std::size_t(height_)) {
    // Created on the first source of another size and reused from then on.
    if (!scaled_) scaled_ = ImageBuffer::create(PixelFormat::bgra, std::size_t(width_), std::size_t(height_));
    if (!scaled_) return std::nullopt;
    const ImagePlane target = scaled_->plane(0);
    libyuv::ARGBScale(source.data, int(source.bytesPerRow), int(source.width), int(source.height), target.data,
                      int(target.bytesPerRow), width_, height_, libyuv::kFilterBilinear);
    source = target;
  }
  const ImagePlane y = out->plane(0);
  const ImagePlane uv = out->plane(1);
  if (libyuv::ARGBToNV12(source.data, int(source.bytesPerRow), y.data, int(y.bytesPerRow), uv.data, int(uv.bytesPerRow),
                         width_, height_) != 0)
    return std::nullopt;
  return out;
}

std::optional<ImageBuffer> Nv12FrameConverter::convert(const ImageBuffer& bgra, const Area& area) {
  if (area.x == 0 && area.y == 0 && area.width == width_ && area.height == height_) return convert(bgra);
  if (!bgra || bgra.format() != PixelFormat::bgra) return std::nullopt;
  if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 || area.x + area.width > width_ ||
      area.y + area.height > height_ || ((area.x | area.y | area.width | area.height) & 1))
    return std::nullopt;
  std::optional<ImageBuffer> out = pool_->acquire();
  if (!out) return std::nullopt;
  ImagePlane source = bgra.plane(0);
  if (source.width != std::size_t(area.width) || source.height != std::size_t(area.height)) {
    if (!fitted_ || fitted_->width() != std::size_t(area.width) || fitted_->height() != std::size_t(area.height))
      fitted_ = ImageBuffer::create(PixelFormat::bgra, std::size_t(area.width), std::size_t(area.height));
    if (!fitted_) return std::nullopt;
    const ImagePlane target = fitted_->plane(0);
    libyuv::ARGBScale(source.data, int(source.bytesPerRow), int(source.width), int(source.height), target.data,
                      int(target.bytesPerRow), area.width, area.height, libyuv::kFilterBilinear);
    source = target;
  }
  // Black bars around the area: luma 16 and neutral chroma (video range).
  const ImagePlane y = out->plane(0);
  const ImagePlane uv = out->plane(1);
  const auto bars = [&](const ImagePlane& plane, std::int32_t rows, std::int32_t top, std::int32_t bottom,
                        std::int32_t left, std::int32_t right, std::uint8_t value) {
    for (std::int32_t row = 0; row < rows; ++row) {
      std::uint8_t* line = plane.data + std::size_t(row) * plane.bytesPerRow;
      if (row < top || row >= bottom) {
        std::memset(line, value, std::size_t(width_));
      } else {
        std::memset(line, value, std::size_t(left));
        std::memset(line + right, value, std::size_t(width_ - right));
      }
    }
  };
  const std::int32_t right = area.x + area.width;
  bars(y, height_, area.y, area.y + area.height, area.x, right, 16);
  bars(uv, (height_ + 1) / 2, area.y / 2, (area.y + area.height) / 2, area.x, right, 128);
  if (libyuv::ARGBToNV12(source.data, int(source.bytesPerRow), y.data + std::size_t(area.y) * y.bytesPerRow + area.x,
                         int(y.bytesPerRow), uv.data + std::size_t(area.y / 2) * uv.bytesPerRow + area.x,
                         int(uv.bytesPerRow), area.width, area.height) != 0)
    return std::nullopt;
  return out;
}

bool Nv12FrameConverter::needsScaling(const ImageBuffer& bgra) const {
  return bgra.width() != std::size_t(width_) || bgra.height() != std::size_t(height_);
}

bool Nv12FrameConverter::convertRows(const ImageBuffer& bgra, std::int32_t top, std::int32_t bottom, ImageBuffer& out) {
  if (!bgra || bgra.format() != PixelFormat::bgra || needsScaling(bgra) || top < 0 || bottom > height_ ||
      top >= bottom || (top & 1))
    return false;
  return convertSpan(bgra.plane(0).data + std::size_t(top) * bgra.plane(0).bytesPerRow, bgra.plane(0).bytesPerRow, top,
                     bottom, out);
}

bool Nv12FrameConverter::convertBand(const ImageBuffer& band, std::int32_t top, ImageBuffer& out) {
  if (!band || band.format() != PixelFormat::bgra || band.width() != std::size_t(width_) || top < 0 || (top & 1) ||
      band.height() == 0 || std::size_t(top) + band.height() > std::size_t(height_))
    return false;
  return convertSpan(band.plane(0).data, band.plane(0).bytesPerRow, top, top + std::int32_t(band.height()), out);
}

bool Nv12FrameConverter::convertSpan(const std::uint8_t* rows, std::size_t bytesPerRow, std::int32_t top,
                                     std::int32_t bottom, ImageBuffer& out) {
  const ImagePlane y = out.plane(0);
  const ImagePlane uv = out.plane(1);
  return libyuv::ARGBToNV12(rows, int(bytesPerRow), y.data + std::size_t(top) * y.bytesPerRow, int(y.bytesPerRow),
                            uv.data + std::size_t(top / 2) * uv.bytesPerRow, int(uv.bytesPerRow), width_,
                            bottom - top) == 0;
}

}  // namespace tarnwick
