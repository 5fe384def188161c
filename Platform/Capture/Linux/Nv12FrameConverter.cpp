#include "Platform/Capture/Linux/Nv12FrameConverter.h"

#include <libyuv.h>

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
  std::optional<ImageBuffer> out = pool_->acquire();
  if (!out) return std::nullopt;
  ImagePlane source = bgra.plane(0);
  if (source.width != std::size_t(width_) || source.height != std::size_t(height_)) {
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
