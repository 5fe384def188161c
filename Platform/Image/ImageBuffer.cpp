/*
 * Lays out one- or two-plane pictures and ties the pixel memory to a shared owner. create computes
 * strides and offsets, then allocates a single zeroed block for all planes; wrap checks the
 * caller's pointers and strides instead and copies no pixels. Both share the size limits and the
 * row arithmetic, and plane hands out views that stay valid only while some copy holds the owner.
 */
#include "Platform/Image/ImageBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace tarnwick {

namespace {
constexpr std::size_t rowAlignment = 64;
// At this limit a bgra picture takes 2^18 bytes a row and 2^34 in all, so the products in create
// fit a 64-bit size_t.
constexpr std::size_t maxDimension = 1u << 16;  // far beyond any display or camera

std::size_t alignUp(std::size_t v) { return (v + rowAlignment - 1) / rowAlignment * rowAlignment; }
}  // namespace

std::size_t ImageBuffer::rowBytes(PixelFormat format, std::size_t plane, std::size_t width) {
  if (format == PixelFormat::bgra) return plane == 0 ? width * 4 : 0;
  if (plane == 0) return width;
  // Odd widths round up to a whole Cb/Cr pair: 1921 pixels give 961 pairs, 1922 bytes.
  return plane == 1 ? (width + 1) / 2 * 2 : 0;
}

std::size_t ImageBuffer::planeHeight(PixelFormat format, std::size_t plane, std::size_t height) {
  if (format == PixelFormat::bgra) return plane == 0 ? height : 0;
  if (plane == 0) return height;
  return plane == 1 ? (height + 1) / 2 : 0;
}

std::optional<ImageBuffer> ImageBuffer::create(PixelFormat format, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0 || width > maxDimension || height > maxDimension) return std::nullopt;
  ImageBuffer image;
  image.format_ = format;
  image.width_ = width;
  image.height_ = height;
  std::size_t offsets[2] = {0, 0};
  std::size_t total = 0;
  for (std::size_t p = 0; p < image.planeCount(); ++p) {
    image.bytesPerRow_[p] = alignUp(rowBytes(format, p, width));
    offsets[p] = total;
    total += image.bytesPerRow_[p] * planeHeight(format, p, height);
  }
  // aligned_alloc wants a size that is a multiple of the alignment; strides are multiples of 64,
  // so the total already is one.
  void* memory = std::aligned_alloc(rowAlignment, alignUp(total));
  if (!memory) return std::nullopt;
  std::memset(memory, 0, alignUp(total));
  image.owner_ = std::shared_ptr<void>(memory, [](void* m) { std::free(m); });
  for (std::size_t p = 0; p < image.planeCount(); ++p)
    image.planes_[p] = static_cast<std::uint8_t*>(memory) + offsets[p];
  return image;
}

std::optional<ImageBuffer> ImageBuffer::wrap(std::shared_ptr<void> owner, PixelFormat format, std::size_t width,
                                             std::size_t height, std::array<std::uint8_t*, 2> planes,
                                             std::array<std::size_t, 2> bytesPerRow) {
  if (!owner || width == 0 || height == 0 || width > maxDimension || height > maxDimension) return std::nullopt;
  ImageBuffer image;
  image.format_ = format;
  image.width_ = width;
  image.height_ = height;
  for (std::size_t p = 0; p < image.planeCount(); ++p) {
    if (!planes[p] || bytesPerRow[p] < rowBytes(format, p, width)) return std::nullopt;
    image.planes_[p] = planes[p];
    image.bytesPerRow_[p] = bytesPerRow[p];
  }
  image.owner_ = std::move(owner);
  return image;
}

ImagePlane ImageBuffer::plane(std::size_t index) const {
  // A default-constructed buffer still counts one plane, so the owner check is what makes it
  // answer with an empty one.
  if (index >= planeCount() || !owner_) return {};
  const std::size_t samples = format_ == PixelFormat::nv12VideoRange && index == 1 ? (width_ + 1) / 2 : width_;
  return {planes_[index], bytesPerRow_[index], samples, planeHeight(format_, index, height_)};
}

}  // namespace tarnwick
