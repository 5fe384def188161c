/*
 * Checks the sentence and then the picture's pixels, without comparing against a stored image. The
 * picture test samples the background at fixed points, then scans each pixel for the box that
 * encloses the text and checks its size, colour and centre. This leaves room for different fonts.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TarnwickCameraExtension/Placeholder.h"

namespace tarnwick {
namespace {

TEST(Placeholder, ReadsTurnOnTheCameraInTheApp) {
  EXPECT_EQ(placeholderText("Tarnwick"), "Turn on the camera in Tarnwick on your iPad or iPhone");
}

TEST(Placeholder, IsLightGrayTextCentredOnDarkGreenGray) {
  const auto placeholder = makePlaceholder("Tarnwick");
  ASSERT_TRUE(placeholder);
  const ImageBuffer& image = placeholder->image();
  ASSERT_EQ(image.format(), PixelFormat::bgra);
  ASSERT_EQ(image.width(), 1280u);
  ASSERT_EQ(image.height(), 720u);
  const ImagePlane plane = image.plane(0);
  auto pixel = [&](std::size_t x, std::size_t y) { return plane.data + y * plane.bytesPerRow + x * 4; };

  // Background red 0.08, green 0.12, blue 0.10, opaque; B G R A in memory.
  const int background[4] = {26, 31, 20, 255};
  for (auto [x, y] : {std::pair{0, 0}, {1279, 0}, {0, 719}, {1279, 719}, {640, 100}})
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel(x, y)[c], background[c], 1) << x << "," << y << " channel " << c;

  // The box starts inside out, so a picture without text leaves left at 1280 and right at 0 and
  // fails the ASSERT_LT below.
  std::size_t left = 1280, right = 0, top = 720, bottom = 0, light = 0;
  for (std::size_t y = 0; y < 720; ++y)
    for (std::size_t x = 0; x < 1280; ++x) {
      const std::uint8_t* p = pixel(x, y);
      // Green 23 to 39 counts as background; the rest, blended glyph edges included, widens the
      // box.
      if (std::abs(p[1] - background[1]) <= 8) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      // Full text colour is 0.85 * 255, about 217, so faint edge pixels are not counted.
      if (p[0] >= 200 && p[1] >= 200 && p[2] >= 200 && std::abs(p[0] - p[2]) <= 2) ++light;  // gray 0.85
    }
  ASSERT_LT(left, right);
  EXPECT_GT(right - left, 400u);  // one wide line of text
  EXPECT_LT(bottom - top, 80u);
  EXPECT_GT(light, 500u);
  EXPECT_NEAR((left + right) / 2.0, 640, 3);
  EXPECT_NEAR((top + bottom) / 2.0, 360, 3);
}

}  // namespace
}  // namespace tarnwick
