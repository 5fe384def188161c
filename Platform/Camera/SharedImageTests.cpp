/*
 * Checks sealed pictures on real memfds: what `make` draws must come back through `adopt` and
 * `copyOf`, and memory that breaks a single rule must be refused. The two helpers build a valid
 * layout and a memfd with chosen seals, from which the refusal cases each depart in one point.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "Platform/Camera/SharedImage.h"

namespace tarnwick {
namespace {

SharedImageLayout bgraLayout(std::uint32_t width, std::uint32_t height) {
  return {PixelFormat::bgra, width, height, {0, 0}, {width * 4ull, 0}};
}

// The size is set before the seals, since a sealed size could no longer be changed. With `seals` 0
// the memory stays unsealed.
UniqueFd memfdOf(std::size_t size, int seals) {
  UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  if (seals) {
    EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

TEST(SharedImage, MakeSealsDrawnPixelsAndAdoptSharesThem) {
  auto image = SharedImage::make(PixelFormat::bgra, 33, 7, [](const ImageBuffer& canvas) {
    canvas.plane(0).data[0] = 0xAB;
    // The last byte of the last pixel: 6 * 192 + 32 * 4 + 3 = 1283. A wrong stride or row count
    // would miss it.
    canvas.plane(0).data[canvas.plane(0).bytesPerRow * 6 + 32 * 4 + 3] = 0xCD;
    return true;
  });
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout().bytesPerRow[0], 192u);  // 132 rounded up to 64
  const int seals = ::fcntl(image->fd(), F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  EXPECT_EQ(::ftruncate(image->fd(), 0), -1);

  // `adopt` closes the descriptor it is given, so it gets a duplicate and `image` keeps its own.
  auto received = SharedImage::adopt(UniqueFd(::dup(image->fd())), image->layout());
  ASSERT_TRUE(received);
  const ImagePlane plane = received->image().plane(0);
  EXPECT_EQ(plane.data[0], 0xAB);
  EXPECT_EQ(plane.data[plane.bytesPerRow * 6 + 32 * 4 + 3], 0xCD);
}

// Odd sizes round the chroma plane up: 5 x 3 has 3 x 2 chroma pairs, so byte 5 of row 1 is the
// last one.
TEST(SharedImage, CopyOfKeepsEveryPlane) {
  auto source = ImageBuffer::create(PixelFormat::nv12VideoRange, 5, 3);
  ASSERT_TRUE(source);
  source->plane(0).data[4] = 17;
  source->plane(1).data[source->plane(1).bytesPerRow + 5] = 99;
  auto copy = SharedImage::copyOf(*source);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->image().plane(0).data[4], 17);
  EXPECT_EQ(copy->image().plane(1).data[copy->image().plane(1).bytesPerRow + 5], 99);
}

TEST(SharedImage, AdoptRefusesUnsafeMemory) {
  // 16 pixels * 4 bytes * 16 rows = 1024, exactly what the good layout needs; one byte less must
  // fail.
  const std::size_t size = 16 * 4 * 16;
  struct Case {
    const char* what;
    std::size_t size;
    int seals;
    SharedImageLayout layout;
  };
  const SharedImageLayout good = bgraLayout(16, 16);
  SharedImageLayout shortStride = good;
  shortStride.bytesPerRow[0] = 60;
  SharedImageLayout farOffset = good;
  // This is 2^64 - 9. Adding the 1024 bytes of rows would wrap to 1015, which would fit the
  // memory, so the offset has to be refused before the sum.
  farOffset.offsets[0] = ~0ull - 8;
  const Case cases[] = {
      {"not sealed", size, 0, good},
      {"sealed against writing only", size, F_SEAL_WRITE, good},
      {"sealed against shrinking only", size, F_SEAL_SHRINK, good},
      {"smaller than its rows", size - 1, F_SEAL_SHRINK | F_SEAL_WRITE, good},
      {"stride shorter than a row", size, F_SEAL_SHRINK | F_SEAL_WRITE, shortStride},
      {"offset past any memory", size, F_SEAL_SHRINK | F_SEAL_WRITE, farOffset},
      {"no pixels", size, F_SEAL_SHRINK | F_SEAL_WRITE, bgraLayout(0, 16)},
  };
  for (const auto& c : cases) {
    CameraError error;
    EXPECT_FALSE(SharedImage::adopt(memfdOf(c.size, c.seals), c.layout, &error)) << c.what;
    EXPECT_EQ(error.code, CameraError::Code::protocolViolation) << c.what;
  }
  // Passes without F_SEAL_GROW, which `adopt` doesn't require.
  EXPECT_TRUE(SharedImage::adopt(memfdOf(size, F_SEAL_SHRINK | F_SEAL_WRITE), good));
}

TEST(SharedImage, AdoptRefusesDescriptorsThatAreNotSealableMemory) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  UniqueFd writeEnd(pipeEnds[1]);
  // The 1 x 1 layout is valid, so the refusal comes from the pipe having no seals to report.
  EXPECT_FALSE(SharedImage::adopt(UniqueFd(pipeEnds[0]), bgraLayout(1, 1)));
}

}  // namespace
}  // namespace tarnwick
