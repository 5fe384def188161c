/*
 * Renders small pictures through an EGL device and checks the pixels, either against the same
 * conversion written in C++ and run by a CPU device, or against worked colours. The fixture holds
 * both devices. render() takes one picture through a fresh VideoRenderer on the device it is given
 * and reads the target back, and largestDifference() does so on both and compares the bytes. SetUp
 * registers the C++ function under the fragment stage's entry name, which pairs the two.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <cstring>

#include "HostClient/VideoRenderer.h"
#include "Platform/Render/Fake/CpuRenderDevice.h"
#include "Platform/Render/Linux/EglRenderDevice.h"

namespace tarnwick {
namespace {

// The conversion the fragment stage performs, on the CPU.
std::array<float, 4> referenceVideoFragment(float u, float v, std::span<const CpuRenderDevice::Texture* const> t) {
  // Texture 0 is luma and texture 1 chroma, the order in which draw() binds them.
  const float y = (t[0]->sample(u, v)[0] - 16.0f / 255.0f) * (255.0f / 219.0f);
  const auto c = t[1]->sample(u, v);
  const float cb = (c[0] - 128.0f / 255.0f) * (255.0f / 224.0f);
  const float cr = (c[1] - 128.0f / 255.0f) * (255.0f / 224.0f);
  // Returned unclamped, unlike the shader's result, so strong chroma can leave 0...1 here.
  return {y + 1.5748f * cr, y - 0.1873f * cb - 0.4681f * cr, y + 1.8556f * cb, 1.0f};
}

// Fills a picture from two callbacks. luma gets luma coordinates, while chroma gets coordinates in
// the half-size chroma plane and returns one (Cb, Cr) pair.
ImageBuffer nv12(std::size_t width, std::size_t height, auto&& luma, auto&& chroma) {
  ImageBuffer image = *ImageBuffer::create(PixelFormat::nv12VideoRange, width, height);
  const ImagePlane y = image.plane(0), c = image.plane(1);
  // Rows are found through bytesPerRow, since a row may be longer in memory than its visible
  // samples.
  for (std::size_t row = 0; row < y.height; ++row) {
    for (std::size_t col = 0; col < y.width; ++col) y.data[row * y.bytesPerRow + col] = luma(col, row);
  }
  for (std::size_t row = 0; row < c.height; ++row) {
    for (std::size_t col = 0; col < c.width; ++col) {
      const auto [cb, cr] = chroma(col, row);
      // The chroma plane's width counts pairs, not bytes, hence the factor 2: Cb at the even byte,
      // Cr at the odd one.
      c.data[row * c.bytesPerRow + col * 2] = cb;
      c.data[row * c.bytesPerRow + col * 2 + 1] = cr;
    }
  }
  return image;
}

// A gradient in which each plane varies, so that misplaced samples show up as differences. At 96 x
// 64 the last luma sample is 16 + 148 + 59 = 223, inside the video range.
ImageBuffer knownFrame(std::size_t width, std::size_t height) {
  return nv12(
      width, height,
      [&](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(16 + x * 150 / width + y * 60 / height); },
      [&](std::size_t x, std::size_t y) {
        // x covers only half the width, so it is doubled: at width 96 the last column is 47 and Cb
        // reaches 64 + 125 = 189.
        return std::pair{static_cast<std::uint8_t>(64 + (x * 128 * 2) / width),
                         static_cast<std::uint8_t>(200 - (y * 128 * 2) / height)};
      });
}

// Keeps the graphics driver EGL loaded resident, so leak reports of its own
// caches name the driver (and are suppressed) instead of an unloaded module.
void keepGraphicsDriverLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const char* name = info->dlpi_name;
        // RTLD_NOLOAD only finds a module that is already loaded, and RTLD_NODELETE keeps it
        // mapped through later dlclose calls.
        if (name && (std::strstr(name, "/dri/") || std::strstr(name, "gallium") || std::strstr(name, "libLLVM")))
          dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        // Zero continues the walk; any other value would end it at this module.
        return 0;
      },
      nullptr);
}

class VideoRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu = EglRenderDevice::create();
    // Has to follow the creation of the EGL device, because it pins only modules already loaded by
    // then.
    keepGraphicsDriverLoaded();
    cpu.registerFragment("videoFragment", referenceVideoFragment);
  }

  std::vector<std::uint8_t> render(RenderDevice& device, const ImageBuffer& picture, std::size_t width,
                                   std::size_t height) {
    VideoRenderer renderer(device, TexturePixelFormat::rgba8Unorm);
    auto textures = VideoRenderer::textures(picture, device);
    EXPECT_TRUE(textures);
    // ASSERT_TRUE needs a function returning void, so this helper records the failure and returns
    // no pixels instead.
    if (!textures) return {};
    auto target = device.makeTarget(width, height, TexturePixelFormat::rgba8Unorm);
    EXPECT_TRUE(renderer.draw(*textures->luma, *textures->chroma, *target));
    // The textures are still alive here, so they outlast the drawing that reads them.
    return device.readPixels(*target);
  }

  int largestDifference(const ImageBuffer& picture, std::size_t width, std::size_t height) {
    const auto drawn = render(*gpu, picture, width, height);
    const auto reference = render(cpu, picture, width, height);
    EXPECT_EQ(drawn.size(), width * height * 4);
    EXPECT_EQ(drawn.size(), reference.size());
    int largest = 0;
    // Stops at the shorter buffer, so a size mismatch fails the expectations above without reading
    // past an end. Widening to int lets the difference go negative before abs.
    for (std::size_t i = 0; i < std::min(drawn.size(), reference.size()); ++i) {
      largest = std::max(largest, std::abs(int{drawn[i]} - int{reference[i]}));
    }
    return largest;
  }

  std::unique_ptr<EglRenderDevice> gpu;
  CpuRenderDevice cpu;
};

// At equal size each pixel hits a luma texel's centre, but the half-size chroma plane is still
// interpolated.
TEST_F(VideoRendererTest, DrawsAKnownFrameAsTheCpuReferenceDoes) {
  EXPECT_LE(largestDifference(knownFrame(96, 64), 96, 64), 2) << gpu->rendererName();
}

// Filtering between texels leaves a little more room: GPUs (Mesa's software
// rasterizer among them) weigh texels with 8-bit fractions.
TEST_F(VideoRendererTest, ScalesToATargetOfAnotherSizeWithLinearFiltering) {
  // The first target is wider and lower than the picture, the second narrower and taller, so both
  // axes are enlarged and reduced.
  EXPECT_LE(largestDifference(knownFrame(96, 64), 150, 40), 3);
  EXPECT_LE(largestDifference(knownFrame(96, 64), 37, 121), 3);
}

TEST_F(VideoRendererTest, ConvertsVideoRangeAndClampsWhatLiesOutside) {
  struct Case {
    std::uint8_t y, cb, cr;
    std::array<std::uint8_t, 4> rgba;
  };
  // For {235, 240, 240}, y is 1 and both chroma terms are 0.5, so green is 1 - 0.0937 - 0.2341 =
  // 0.672, or 171. For {16, 16, 16} the terms are -0.5 and green is 0.328, or 84.
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0, 255}},         // video-range black
      {235, 128, 128, {255, 255, 255, 255}},  // video-range white
      {0, 128, 128, {0, 0, 0, 255}},          // below black: clamped, not wrapped
      {255, 128, 128, {255, 255, 255, 255}},  // above white: clamped
      {235, 240, 240, {255, 171, 255, 255}},  // strong chroma: red and blue clamp at 1
      {16, 16, 16, {0, 84, 0, 255}},          // and at 0
  };
  for (const Case& c : cases) {
    const ImageBuffer picture = nv12(
        8, 8, [&](auto, auto) { return c.y; },
        [&](auto, auto) {
          return std::pair{c.cb, c.cr};
        });
    const auto drawn = render(*gpu, picture, 4, 4);
    ASSERT_EQ(drawn.size(), 64u);
    // The picture is one flat colour, so the first pixel's four bytes are enough, whatever the
    // filtering does.
    for (int channel = 0; channel < 4; ++channel) {
      EXPECT_NEAR(drawn[static_cast<std::size_t>(channel)], c.rgba[static_cast<std::size_t>(channel)], 1)
          << "Y " << int{c.y} << " Cb " << int{c.cb} << " Cr " << int{c.cr} << " channel " << channel;
    }
  }
}

TEST_F(VideoRendererTest, DrawsThePictureUpright) {
  const ImageBuffer picture = nv12(
      16, 16, [](auto, std::size_t y) -> std::uint8_t { return y < 8 ? 235 : 16; },
      [](auto, auto) {
        return std::pair<std::uint8_t, std::uint8_t>{128, 128};
      });
  const auto drawn = render(*gpu, picture, 16, 16);
  // Sixteen rows of 64 bytes; row 15 starts at byte 960. Both rows checked lie well away from the
  // edge at row 8, so filtering cannot blend them.
  ASSERT_EQ(drawn.size(), 16u * 16 * 4);
  EXPECT_EQ(drawn[0], 255);          // top row white
  EXPECT_EQ(drawn[15 * 16 * 4], 0);  // bottom row black
}

TEST_F(VideoRendererTest, MakesTexturesOnlyOfTwoPlanePictures) {
  EXPECT_FALSE(VideoRenderer::textures(*ImageBuffer::create(PixelFormat::bgra, 64, 64), *gpu));
  EXPECT_FALSE(VideoRenderer::textures(ImageBuffer(), *gpu));
  const auto textures = VideoRenderer::textures(*ImageBuffer::create(PixelFormat::nv12VideoRange, 1920, 1080), *gpu);
  ASSERT_TRUE(textures);
  EXPECT_EQ(textures->luma->width(), 1920u);
  EXPECT_EQ(textures->luma->height(), 1080u);
  EXPECT_EQ(textures->luma->format(), TexturePixelFormat::r8Unorm);
  // 4:2:0 halves the chroma plane both ways: 1920 x 1080 gives 960 x 540.
  EXPECT_EQ(textures->chroma->width(), 960u);
  EXPECT_EQ(textures->chroma->height(), 540u);
  EXPECT_EQ(textures->chroma->format(), TexturePixelFormat::rg8Unorm);
}

TEST_F(VideoRendererTest, ReportsADrawingThatCannotBeSetUp) {
  VideoRenderer renderer(*gpu, TexturePixelFormat::rgba8Unorm);
  auto textures = VideoRenderer::textures(knownFrame(16, 16), *gpu);
  ASSERT_TRUE(textures);
  // The pipeline was built for RGBA8 targets, so an R8 target does not match it.
  auto otherFormat = gpu->makeTarget(16, 16, TexturePixelFormat::r8Unorm);
  ASSERT_TRUE(otherFormat);
  EXPECT_FALSE(renderer.draw(*textures->luma, *textures->chroma, *otherFormat));
  EXPECT_FALSE(renderer.draw(*textures->luma, *textures->chroma, *textures->luma));  // not a target

  // A copy, so the shared static stage stays intact for other tests. The appended text follows the
  // closing brace and breaks compilation.
  ShaderStage broken = VideoRenderer::fragmentStage();
  broken.source += "this is not GLSL";
  EXPECT_THROW(gpu->makePipeline(VideoRenderer::vertexStage(), broken, TexturePixelFormat::rgba8Unorm),
               Failure<RenderError>);
}

}  // namespace
}  // namespace tarnwick
