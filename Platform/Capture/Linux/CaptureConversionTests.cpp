#include <gtest/gtest.h>

#include <cstring>

#include "Platform/Capture/Linux/ImagePool.h"
#include "Platform/Capture/Linux/Nv12FrameConverter.h"
#include "Platform/Capture/Linux/ScreenPart.h"

namespace tarnwick {
namespace {

TEST(ImagePool, HandsOutEachPictureOnceAndTakesItBackWithItsLastCopy) {
  auto pool = ImagePool::create(PixelFormat::nv12VideoRange, 64, 32, 2);
  ASSERT_TRUE(pool);
  std::optional<ImageBuffer> a = pool->acquire();
  std::optional<ImageBuffer> b = pool->acquire();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->plane(0).data, b->plane(0).data);
  EXPECT_FALSE(pool->acquire());
  // `b` stays out for the whole test, so the next picture handed out can only be this one.
  const std::uint8_t* freed = a->plane(0).data;
  ImageBuffer copy = *a;
  a.reset();
  EXPECT_FALSE(pool->hasFreePicture());  // a copy still holds it
  copy = ImageBuffer();
  std::optional<ImageBuffer> again = pool->acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->plane(0).data, freed);
}

// Left half black, right half white, in BGRA.
ImageBuffer halves(std::size_t width, std::size_t height) {
  ImageBuffer image = *ImageBuffer::create(PixelFormat::bgra, width, height);
  const ImagePlane p = image.plane(0);
  for (std::size_t y = 0; y < height; ++y) {
    // Half a row of 4-byte pixels is width * 2 bytes, so the width must be even.
    std::memset(p.data + y * p.bytesPerRow, 0, width * 2);
    std::memset(p.data + y * p.bytesPerRow + width * 2, 0xFF, width * 2);
  }
  return image;
}

TEST(Nv12FrameConverter, ConvertsToVideoRangeAndScalesToItsSize) {
  struct Case {
    std::size_t sourceWidth, sourceHeight;
    std::int32_t width, height;
  };
  // One case keeps the size, the other halves it in both directions.
  for (const Case& c : std::vector<Case>{{128, 64, 128, 64}, {256, 128, 128, 64}}) {
    Nv12FrameConverter converter(c.width, c.height, 1);
    std::optional<ImageBuffer> out = converter.convert(halves(c.sourceWidth, c.sourceHeight));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), std::size_t(c.width));
    const ImagePlane y = out->plane(0);
    const ImagePlane uv = out->plane(1);
    // Samples the middle row, four pixels in from either side, far from the black-white edge that
    // scaling may blur.
    const std::size_t row = std::size_t(c.height / 2) * y.bytesPerRow;
    // Video range puts black at 16 and white at 235, not at 0 and 255.
    EXPECT_NEAR(y.data[row + 4], 16, 1);
    EXPECT_NEAR(y.data[row + std::size_t(c.width) - 4], 235, 1);
    // Black and white carry no colour, so chroma is 128. The chroma plane has half the rows, so
    // height / 4 is its middle: row 16 of 32.
    EXPECT_NEAR(uv.data[std::size_t(c.height / 4) * uv.bytesPerRow + 4], 128, 1);
    EXPECT_FALSE(converter.convert(halves(c.sourceWidth, c.sourceHeight)));  // its one picture is still out
  }
}

// A white source placed into an area of a bigger picture: white there,
// black (luma 16, neutral chroma) around it; an area off the even grid or
// outside the picture is refused.
TEST(Nv12FrameConverter, PlacesAPictureIntoItsAreaWithBlackAround) {
  Nv12FrameConverter converter(64, 48, 4);
  ImageBuffer white = halves(32, 16);
  std::memset(white.plane(0).data, 0xFF, white.plane(0).bytesPerRow * 16);
  std::optional<ImageBuffer> out = converter.convert(white, {16, 8, 32, 32});
  ASSERT_TRUE(out);
  const ImagePlane y = out->plane(0);
  const ImagePlane uv = out->plane(1);
  const auto luma = [&](std::size_t x, std::size_t row) { return int(y.data[row * y.bytesPerRow + x]); };
  EXPECT_NEAR(luma(32, 24), 235, 1);  // inside, scaled to 32 × 32
  EXPECT_NEAR(luma(17, 9), 235, 1);
  EXPECT_NEAR(luma(46, 38), 235, 1);
  for (const auto& [x, row] : {std::pair{32, 4}, {32, 44}, {4, 24}, {60, 24}, {15, 8}, {48, 39}})
    EXPECT_EQ(luma(std::size_t(x), std::size_t(row)), 16) << x << ", " << row;
  for (std::size_t row = 0; row < 24; ++row)
    for (std::size_t x = 0; x < 64; ++x) EXPECT_NEAR(uv.data[row * uv.bytesPerRow + x], 128, 1);
  EXPECT_FALSE(converter.convert(white, {15, 8, 32, 32}));
  EXPECT_FALSE(converter.convert(white, {16, 8, 32, 33}));
  EXPECT_FALSE(converter.convert(white, {40, 8, 32, 32}));
}

// The part of a display capture reads and where it goes in the picture:
// the whole display as it is; of a mirror with bars, the part with a picture
// on the screen, placed on even edges where it falls.
TEST(ScreenPart, ReadsThePartWithAPictureOnTheScreenAndPlacesItWhereItFalls) {
  struct Case {
    const char* name;
    CaptureDisplay display;
    std::int32_t width, height;  // of the picture
    std::optional<ScreenPart> expected;
  };
  const CaptureRect source{2048, 0, 1920, 1080};
  const Case cases[] = {
      {"whole", {1, 2048, 0, 2420, 1668}, 1210, 834, ScreenPart{{2048, 0, 2420, 1668}, {0, 0, 1210, 834}, true}},
      {"bars above and below",
       {1, 2048, -122, 1920, 1325, 60, false, source},
       2420,
       1668,
       ScreenPart{{2048, 0, 1920, 1080}, {0, 154, 2420, 1360}, false}},
      {"the same at the streamed size",
       {1, 2048, -122, 1920, 1325, 60, false, source},
       1920,
       1324,
       ScreenPart{{2048, 0, 1920, 1080}, {0, 122, 1920, 1080}, false}},
      {"bars at the sides over the display beside it",
       {1, 1728, 0, 2560, 1080, 60, false, source},
       2560,
       1080,
       ScreenPart{{2048, 0, 1920, 1080}, {320, 0, 1920, 1080}, false}},
      {"off the screen", {1, 5000, 0, 640, 480}, 640, 480, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto part = ScreenPart::of(c.display, 4468, 1668, c.width, c.height);
    EXPECT_EQ(part, c.expected);
  }
}

}  // namespace
}  // namespace tarnwick
