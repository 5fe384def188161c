/*
 * Implements a copy-on-write raster and its conversion to a BGRA picture. Writing operations
 * follow one order: check the arguments, return early if there is nothing to do, detach from any
 * shared raster, then touch pixels through row pointers. Checking first is what leaves a refused
 * buffer unchanged, and detaching before the first write keeps other copies intact. A buffer
 * without pixels holds no raster at all, so row pointers may be taken only after the checks have
 * shown that there is one.
 */
#include "RemoteCore/PixelBuffer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Base/Error.h"
#include "RemoteCore/PixelBufferError.h"

namespace tarnwick {

// The picture conversion copies whole words into byte rows, which gives B, G, R, A only when the
// low byte comes first.
static_assert(std::endian::native == std::endian::little, "pixel words are stored as B, G, R, A bytes");

namespace {

// width x height as an element count, or nothing when it does not fit memory.
std::optional<std::size_t> pixelCount(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  const auto limit = static_cast<std::uint64_t>(std::vector<std::uint32_t>().max_size());
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  // Dividing avoids an overflowing product; w is not 0 here. With a limit of 10 and w = 3, h = 3
  // passes since 10 / 3 is 3, and h = 4 is refused.
  if (h > limit / w) return std::nullopt;
  return static_cast<std::size_t>(w * h);
}

}  // namespace

PixelBuffer::PixelBuffer(std::int64_t width, std::int64_t height, std::uint32_t colour)
    : width_(std::max<std::int64_t>(width, 0)), height_(std::max<std::int64_t>(height, 0)) {
  const auto count = pixelCount(width_, height_);
  if (!count) throw std::length_error("picture too large");
  // With a zero side the raster pointer stays null, though the other side keeps its size.
  if (*count > 0) pixels_ = std::make_shared<std::vector<std::uint32_t>>(*count, colour);
}

std::span<const std::uint32_t> PixelBuffer::pixels() const {
  if (!pixels_) return {};
  return {pixels_->data(), pixels_->size()};
}

// Needs a raster and a y inside it; neither is checked here.
const std::uint32_t* PixelBuffer::row(std::int64_t y) const {
  return pixels_->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
}

std::uint32_t* PixelBuffer::row(std::int64_t y) {
  return pixels_->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
}

// Must run before any mutable row pointer is taken, because it may replace the raster and leave
// earlier pointers aimed at the old one.
void PixelBuffer::detach() {
  if (!pixels_) return;
  if (pixels_.use_count() == 1) {
    // The last other owner let go; see its reads before this buffer writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    return;
  }
  pixels_ = std::make_shared<std::vector<std::uint32_t>>(*pixels_);
}

std::uint32_t PixelBuffer::pixel(std::int64_t x, std::int64_t y) const {
  // An empty buffer fails this test for any x and y, so the missing raster is never dereferenced.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) raise(PixelBufferError::outsideBuffer());
  return row(y)[x];
}

bool PixelBuffer::contains(const PixelRect& rect) const {
  // Written so that no sum can overflow: each field is at least 0 and at most
  // the buffer's size, so the subtractions stay in range.
  return rect.x >= 0 && rect.y >= 0 && rect.width >= 0 && rect.height >= 0 && rect.x <= width_ && rect.y <= height_ &&
         rect.width <= width_ - rect.x && rect.height <= height_ - rect.y;
}

void PixelBuffer::requireContained(const PixelRect& rect) const {
  if (!contains(rect)) raise(PixelBufferError::outsideBuffer());
}

// The new buffer is built before the assignment, so a size that throws leaves the old one in
// place. Copies that share the old raster keep it.
void PixelBuffer::resize(std::int64_t width, std::int64_t height) { *this = PixelBuffer(width, height); }

void PixelBuffer::fill(const PixelRect& rect, std::uint32_t colour) {
  requireContained(rect);
  // Returning before the detach spares a shared raster a needless copy.
  if (rect.isEmpty()) return;
  detach();
  for (std::int64_t y = rect.y; y < rect.y + rect.height; ++y) {
    std::fill_n(row(y) + rect.x, rect.width, colour);
  }
}

void PixelBuffer::write(const PixelRect& rect, std::span<const std::uint32_t> pixels) {
  requireContained(rect);
  // Contained, so the product fits: it is at most the buffer's pixel count.
  if (pixels.size() != static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height)) {
    raise(PixelBufferError::wrongPixelCount());
  }
  if (rect.isEmpty()) return;
  detach();
  const auto w = static_cast<std::size_t>(rect.width);
  for (std::int64_t i = 0; i < rect.height; ++i) {
    // The source is packed, so its row i starts at i * w, whatever the width of this buffer. Each
    // pixel takes 4 bytes.
    std::memcpy(row(rect.y + i) + rect.x, pixels.data() + static_cast<std::size_t>(i) * w, w * 4);
  }
}

void PixelBuffer::copy(const PixelRect& rect, const PixelBuffer& other) {
  if (other.width_ != width_ || other.height_ != height_) raise(PixelBufferError::sizeMismatch());
  requireContained(rect);
  // Buffers that share a raster already hold the same pixels.
  if (rect.isEmpty() || pixels_ == other.pixels_) return;
  detach();
  for (std::int64_t y = rect.y; y < rect.y + rect.height; ++y) {
    std::memcpy(row(y) + rect.x, other.row(y) + rect.x, static_cast<std::size_t>(rect.width) * 4);
  }
}

void PixelBuffer::copyRect(std::int64_t sourceX, std::int64_t sourceY, std::int64_t destinationX,
                           std::int64_t destinationY, std::int64_t width, std::int64_t height) {
  requireContained({sourceX, sourceY, width, height});
  // Both areas are checked before anything moves.
  requireContained({destinationX, destinationY, width, height});
  if (width == 0 || height == 0) return;
  detach();
  const auto bytes = static_cast<std::size_t>(width) * 4;
  // Moving down: take the rows from the bottom so none is overwritten before
  // it is read. memmove covers the overlap within a row.
  if (sourceY < destinationY) {
    // Moving 3 rows from row 0 to row 1 copies 2 to 3, then 1 to 2, then 0 to 1; top first would
    // spread row 0 over all of them.
    for (std::int64_t r = height - 1; r >= 0; --r) {
      std::memmove(row(destinationY + r) + destinationX, row(sourceY + r) + sourceX, bytes);
    }
  } else {
    // Moving up, the top row goes first for the same reason. With equal rows, each one overlaps
    // only itself.
    for (std::int64_t r = 0; r < height; ++r) {
      std::memmove(row(destinationY + r) + destinationX, row(sourceY + r) + sourceX, bytes);
    }
  }
}

std::optional<ImageBuffer> PixelBuffer::image() const { return makeBgraImage(pixels(), width_, height_, true); }

bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
  // Sizes are compared separately because 0 x 5 and 5 x 0 both have no pixels. The comparison
  // below includes the top byte, which image() ignores.
  if (a.width_ != b.width_ || a.height_ != b.height_) return false;
  const auto pa = a.pixels();
  const auto pb = b.pixels();
  return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

std::optional<ImageBuffer> makeBgraImage(std::span<const std::uint32_t> pixels, std::int64_t width, std::int64_t height,
                                         bool opaque) {
  if (width < 1 || height < 1) return std::nullopt;
  const auto count = pixelCount(width, height);
  // The loop below reads width x height words, so a shorter span must be refused here.
  if (!count || *count != pixels.size()) return std::nullopt;
  auto image =
      ImageBuffer::create(PixelFormat::bgra, static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  if (!image) return std::nullopt;
  const auto plane = image->plane(0);
  const std::uint32_t alpha = opaque ? 0xFF000000u : 0;
  const auto w = static_cast<std::size_t>(width);
  for (std::size_t y = 0; y < plane.height; ++y) {
    // Output rows advance by the plane's own stride, which may be larger than width * 4.
    std::uint8_t* out = plane.data + y * plane.bytesPerRow;
    const std::uint32_t* in = pixels.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      // For example 0x00112233 becomes 0xFF112233 when opaque, stored as the bytes 33 22 11 FF.
      const std::uint32_t word = in[x] | alpha;
      std::memcpy(out + x * 4, &word, 4);
    }
  }
  return image;
}

}  // namespace tarnwick
