/*
 * Checks the plane geometry of odd-sized pictures and the sizes and strides that create and wrap
 * refuse.
 */
#include <gtest/gtest.h>

#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {
namespace {

TEST(ImageBuffer, CreatesAlignedPlanes) {
  auto nv12 = ImageBuffer::create(PixelFormat::nv12VideoRange, 1921, 1081);
  ASSERT_TRUE(nv12);
  EXPECT_EQ(nv12->planeCount(), 2u);
  EXPECT_EQ(nv12->plane(0).height, 1081u);
  EXPECT_EQ(nv12->plane(1).height, 541u);
  EXPECT_EQ(nv12->plane(1).width, 961u);
  EXPECT_GE(nv12->plane(1).bytesPerRow, 1922u);
  EXPECT_EQ(nv12->plane(0).bytesPerRow % 64, 0u);
  EXPECT_EQ(nv12->plane(2).data, nullptr);

  auto bgra = ImageBuffer::create(PixelFormat::bgra, 3, 2);
  ASSERT_TRUE(bgra);
  // Three pixels need 12 bytes, which round up to one 64-byte step.
  EXPECT_EQ(bgra->plane(0).bytesPerRow, 64u);
  EXPECT_EQ(bgra->plane(1).data, nullptr);
}

TEST(ImageBuffer, RefusesImpossibleSizes) {
  EXPECT_FALSE(ImageBuffer::create(PixelFormat::bgra, 0, 10));
  EXPECT_FALSE(ImageBuffer::create(PixelFormat::bgra, 1u << 20, 1u << 20));
  auto owner = std::make_shared<std::array<std::uint8_t, 64>>();
  // Twenty bgra pixels need 80 bytes a row, so a stride of 16 is refused.
  EXPECT_FALSE(ImageBuffer::wrap(owner, PixelFormat::bgra, 20, 1, {owner->data(), nullptr}, {16, 0}));
  // Sixteen pixels fill the 64-byte stride exactly, the smallest one accepted; the plane then
  // points at the owner's own bytes.
  auto ok = ImageBuffer::wrap(owner, PixelFormat::bgra, 16, 1, {owner->data(), nullptr}, {64, 0});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->plane(0).data, owner->data());
}

}  // namespace
}  // namespace tarnwick
