/*
 * Checks the pixel buffer's sizes, bounds, drawing, moves, storage sharing and image conversion,
 * then the locked framebuffer around it. Many tests start from numbered(), whose distinct values
 * make a misplaced pixel show up, and expectRefused() compares the exact error of a refused call.
 * Moves are judged against referenceCopyRect(), which overlap cannot disturb because it sets the
 * source aside first. The framebuffer tests then cover what passes through the lock: return
 * values, snapshots and exceptions.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

#include "Base/Error.h"
#include "RemoteCore/Framebuffer.h"
#include "RemoteCore/PixelBufferError.h"

namespace tarnwick {
namespace {

// The largest signed 64-bit value: adding even 1 to it overflows, so it exposes a bounds check
// that sums position and size.
constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();

// A buffer whose pixel at (x, y) is y * 1000 + x, so every pixel is distinct.
PixelBuffer numbered(std::int64_t width, std::int64_t height) {
  // The values stay distinct only up to 1000 columns; beyond that, x = 1000 in row 0 would equal x
  // = 0 in row 1.
  PixelBuffer buffer(width, height);
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      const std::uint32_t value = static_cast<std::uint32_t>(y * 1000 + x);
      buffer.write({x, y, 1, 1}, std::span(&value, 1));
    }
  }
  return buffer;
}

// The move as defined: copy the source region aside, then into place.
PixelBuffer referenceCopyRect(const PixelBuffer& in, std::int64_t sx, std::int64_t sy, std::int64_t dx, std::int64_t dy,
                              std::int64_t w, std::int64_t h) {
  // Collected row by row, the order in which write() takes its pixels.
  std::vector<std::uint32_t> region;
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) region.push_back(in.pixel(sx + x, sy + y));
  }
  PixelBuffer out = in;
  out.write({dx, dy, w, h}, region);
  return out;
}

// Passes only for a Failure holding exactly `expected`. An exception of another type leaves this
// function and fails the test by itself.
void expectRefused(auto&& operation, PixelBufferError expected) {
  try {
    operation();
    ADD_FAILURE() << "the operation was accepted";
  } catch (const Failure<PixelBufferError>& failure) {
    EXPECT_EQ(failure.value(), expected);
  }
}

// A negative side becomes 0 without touching the other one, and a buffer without area has no
// image. A pixel count too large to represent throws instead of wrapping to a small allocation.
TEST(PixelBuffer, InitClampsNegativeSizes) {
  const PixelBuffer buffer(-5, 3);
  EXPECT_EQ(buffer.width(), 0);
  EXPECT_EQ(buffer.height(), 3);
  EXPECT_TRUE(buffer.pixels().empty());
  EXPECT_FALSE(buffer.image());
  EXPECT_FALSE(PixelBuffer().image());
  const PixelBuffer red(2, 2, 0xFFFF0000);
  for (auto p : red.pixels()) EXPECT_EQ(p, 0xFFFF0000);
  EXPECT_THROW(PixelBuffer(big, big), std::length_error);
}

TEST(PixelBuffer, Contains) {
  const PixelBuffer buffer(2, 5);
  struct Case {
    PixelRect rect;
    bool expected;
  };
  // An empty rectangle may lie on the far edge, as x = 2 does in a buffer 2 wide, but not beyond
  // it, as x = 3 does. Negative origins and sizes are refused.
  const Case cases[] = {
      {{2, 0, 0, 5}, true},      {{1, 0, 2, 1}, false},
      {{0, 0, 2, 5}, true},      {{0, 0, 2, 6}, false},
      {{3, 0, 0, 0}, false},     {{-1, 0, 1, 1}, false},
      {{0, 0, -1, 1}, false},    {{0, 5, 1, 0}, true},
      {{1, 1, big, 1}, false},   {{big, 0, 1, 1}, false},
      {{0, big, 0, big}, false}, {{0, 1, 1, big}, false},  // x + width and y + height would overflow 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buffer.contains(c.rect), c.expected)
        << c.rect.x << "," << c.rect.y << "," << c.rect.width << "," << c.rect.height;
  }
}

TEST(PixelBuffer, FillWriteAndCopy) {
  PixelBuffer buffer(4, 3);
  buffer.fill({1, 1, 2, 2}, 0xFF00FF00);
  EXPECT_EQ(buffer.pixel(0, 0), PixelBuffer::opaqueBlack);
  EXPECT_EQ(buffer.pixel(1, 1), 0xFF00FF00u);
  EXPECT_EQ(buffer.pixel(2, 2), 0xFF00FF00u);
  EXPECT_EQ(buffer.pixel(3, 2), PixelBuffer::opaqueBlack);
  buffer.fill({0, 0, 0, 3}, 1);  // empty: nothing happens
  EXPECT_EQ(buffer.pixel(0, 0), PixelBuffer::opaqueBlack);

  // Row 0 takes 1, 2, 3 in columns 1 to 3 and row 1 takes 4, 5, 6, so pixel (3, 1) is 6.
  const std::uint32_t patch[] = {1, 2, 3, 4, 5, 6};
  buffer.write({1, 0, 3, 2}, patch);
  EXPECT_EQ(buffer.pixel(1, 0), 1u);
  EXPECT_EQ(buffer.pixel(3, 0), 3u);
  EXPECT_EQ(buffer.pixel(1, 1), 4u);
  EXPECT_EQ(buffer.pixel(3, 1), 6u);

  PixelBuffer other = numbered(4, 3);
  // The rectangle names the same place in both buffers: pixel (1, 2) receives 2 * 1000 + 1 = 2001.
  buffer.copy({0, 1, 2, 2}, other);
  EXPECT_EQ(buffer.pixel(0, 1), 1000u);
  EXPECT_EQ(buffer.pixel(1, 2), 2001u);
  EXPECT_EQ(buffer.pixel(2, 1), 5u);  // outside the copied columns
}

TEST(PixelBuffer, RefusesOperationsOutsideItsBounds) {
  PixelBuffer buffer = numbered(4, 3);
  const PixelBuffer before = buffer;
  const std::uint32_t four[4] = {};
  expectRefused([&] { (void)buffer.pixel(4, 0); }, PixelBufferError::outsideBuffer());
  expectRefused([&] { (void)buffer.pixel(0, -1); }, PixelBufferError::outsideBuffer());
  expectRefused([&] { buffer.fill({3, 0, 2, 1}, 0); }, PixelBufferError::outsideBuffer());
  expectRefused([&] { buffer.fill({1, 1, big, big}, 0); }, PixelBufferError::outsideBuffer());
  // Three pixels are offered for a 2 x 2 area, which needs four.
  expectRefused([&] { buffer.write({0, 0, 2, 2}, std::span(four, 3)); }, PixelBufferError::wrongPixelCount());
  expectRefused([&] { buffer.write({3, 2, 2, 2}, four); }, PixelBufferError::outsideBuffer());
  // A 3 x 4 buffer also has 12 pixels, so comparing only the pixel counts would let it through.
  expectRefused([&] { buffer.copy({0, 0, 1, 1}, PixelBuffer(3, 4)); }, PixelBufferError::sizeMismatch());
  // The source, columns 0 to 3, fits; the destination would end at 1 + 4 = 5 in a buffer 4 wide.
  // Both ends need checking.
  expectRefused([&] { buffer.copyRect(0, 0, 1, 0, 4, 1); }, PixelBufferError::outsideBuffer());
  expectRefused([&] { buffer.copyRect(-1, 0, 0, 0, 1, 1); }, PixelBufferError::outsideBuffer());
  expectRefused([&] { buffer.copyRect(0, 0, 0, 0, big, 1); }, PixelBufferError::outsideBuffer());
  // A refused operation must leave no partial change behind.
  EXPECT_EQ(buffer, before);
}

TEST(PixelBuffer, CopyRectMatchesCopyThroughATemporary) {
  struct Case {
    std::int64_t width, height, sx, sy, dx, dy, w, h;
  };
  // Overlap makes the copying order matter. Moving down one row from the top would overwrite row 1
  // before it is read, and row 0 would then spread through the whole area.
  const Case cases[] = {
      {4, 5, 0, 0, 0, 1, 4, 4},  // down one row
      {4, 4, 1, 0, 0, 0, 3, 4},  // left one column
      {4, 4, 0, 0, 1, 0, 3, 4},  // right one column
      {4, 5, 0, 1, 0, 0, 4, 4},  // up one row
      {6, 6, 1, 1, 2, 3, 3, 3},  // diagonal overlap
      {6, 6, 0, 0, 3, 3, 3, 3},  // disjoint
      {6, 6, 2, 2, 2, 2, 2, 2},  // onto itself
  };
  for (const auto& c : cases) {
    PixelBuffer buffer = numbered(c.width, c.height);
    const PixelBuffer expected = referenceCopyRect(buffer, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    buffer.copyRect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    EXPECT_EQ(buffer, expected) << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy;
  }
  // Random moves, overlapping or not.
  std::mt19937 random(7);
  // The fixed seed repeats the same moves in each run, so a failure can be reproduced.
  for (int i = 0; i < 500; ++i) {
    const std::int64_t width = 1 + random() % 12, height = 1 + random() % 12;
    // Sizes run from 0 to the full side, so empty and whole-buffer moves occur too. Positions stop
    // at side minus size: with width 5 and w 5, only 0 is possible, and no move is refused.
    const std::int64_t w = random() % (width + 1), h = random() % (height + 1);
    const std::int64_t sx = random() % (width - w + 1), sy = random() % (height - h + 1);
    const std::int64_t dx = random() % (width - w + 1), dy = random() % (height - h + 1);
    PixelBuffer buffer = numbered(width, height);
    const PixelBuffer expected = referenceCopyRect(buffer, sx, sy, dx, dy, w, h);
    buffer.copyRect(sx, sy, dx, dy, w, h);
    ASSERT_EQ(buffer, expected);
  }
}

TEST(PixelBuffer, ResizeResetsEveryPixel) {
  PixelBuffer buffer = numbered(3, 2);
  // Even a resize to the current size must clear the old picture to opaque black.
  buffer.resize(3, 2);
  EXPECT_EQ(buffer, PixelBuffer(3, 2, 0xFF000000));
  buffer.resize(-1, 4);
  EXPECT_EQ(buffer.width(), 0);
  EXPECT_EQ(buffer.height(), 4);
}

TEST(PixelBuffer, CopiesShareTheRasterUntilOneWrites) {
  PixelBuffer a = numbered(3, 3);
  PixelBuffer b = a;
  // Equal data pointers prove that copying the buffer did not copy its pixels. The first write
  // gives the writer its own raster and leaves the other side as it was.
  EXPECT_EQ(a.pixels().data(), b.pixels().data());
  b.fill({0, 0, 1, 1}, 42);
  EXPECT_NE(a.pixels().data(), b.pixels().data());
  EXPECT_EQ(a.pixel(0, 0), 0u);
  EXPECT_EQ(b.pixel(0, 0), 42u);
  // The sole owner writes in place.
  const auto* before = b.pixels().data();
  b.fill({1, 1, 1, 1}, 43);
  EXPECT_EQ(b.pixels().data(), before);
}

TEST(PixelBuffer, ImageIsOpaqueBgra) {
  PixelBuffer buffer(2, 1);
  // The top bytes 00 and 80 must both come out as FF: 0x80AABBCC becomes CC BB AA FF, blue first.
  const std::uint32_t row[] = {0x00112233, 0x80AABBCC};
  buffer.write({0, 0, 2, 1}, row);
  const auto image = buffer.image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format(), PixelFormat::bgra);
  EXPECT_EQ(image->width(), 2u);
  EXPECT_EQ(image->height(), 1u);
  const std::uint8_t* p = image->plane(0).data;
  const std::uint8_t expected[] = {0x33, 0x22, 0x11, 0xFF, 0xCC, 0xBB, 0xAA, 0xFF};
  EXPECT_EQ(std::vector(p, p + 8), std::vector(std::begin(expected), std::end(expected)));
}

TEST(Framebuffer, UpdateReadSnapshotAndImage) {
  Framebuffer framebuffer;
  EXPECT_EQ(framebuffer.size(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_FALSE(framebuffer.image());
  framebuffer.update([](PixelBuffer& b) { b.resize(3, 2); });
  EXPECT_EQ(framebuffer.size(), std::make_pair(std::int64_t{3}, std::int64_t{2}));
  const int answer = framebuffer.update([](PixelBuffer& b) {
    b.fill({0, 0, 1, 1}, 7);
    return 42;
  });
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(framebuffer.read([](const PixelBuffer& b) { return b.pixel(0, 0); }), 7u);
  const PixelBuffer snapshot = framebuffer.snapshot();
  // The snapshot still shares the raster here, so this write must separate the two; the snapshot
  // keeps 7 while the framebuffer shows 8.
  framebuffer.update([](PixelBuffer& b) { b.fill({0, 0, 1, 1}, 8); });
  EXPECT_EQ(snapshot.pixel(0, 0), 7u);
  const auto image = framebuffer.image();
  ASSERT_TRUE(image);
  // Byte 0 is the blue channel, the lowest byte of the pixel value 8.
  EXPECT_EQ(image->plane(0).data[0], 8);
}

TEST(Framebuffer, AFailingFunctionLeavesTheLockFree) {
  Framebuffer framebuffer;
  // The new framebuffer is 0 x 0, so reading pixel (0, 0) throws while the lock is held.
  EXPECT_THROW(framebuffer.read([](const PixelBuffer& b) { return b.pixel(0, 0); }), Failure<PixelBufferError>);
  EXPECT_THROW(framebuffer.update([](PixelBuffer&) -> int { throw std::runtime_error("no"); }), std::runtime_error);
  // Another thread can take the lock afterwards.
  std::thread other([&] { framebuffer.update([](PixelBuffer& b) { b.resize(1, 1); }); });
  // A lock left held would block that thread and hang here. Locking again on this thread would be
  // undefined for a std::mutex, hence the second thread.
  other.join();
  EXPECT_EQ(framebuffer.size(), std::make_pair(std::int64_t{1}, std::int64_t{1}));
}

}  // namespace
}  // namespace tarnwick
