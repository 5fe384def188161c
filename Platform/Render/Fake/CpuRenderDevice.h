/*
 * Stands in for the GPU with byte arrays and plain function calls. A fragment function has to be
 * registered before makePipeline asks for it by entry name; the pipeline then carries its own copy
 * to draw, which calls it once per target pixel with the bound textures in the caller's order.
 * Images are copied into tightly packed textures, targets are the same kind of texture, and
 * readPixels hands back a target's bytes. A missing function raises an error, while unusable
 * images, sizes or textures give null, false or an empty result.
 */
#pragma once
// A render device on the CPU, the reference that tests compare the GPU
// against. It cannot run shader text: a test registers, for a fragment entry
// name, a C++ function computing one pixel from the texture coordinate and
// samplers, and every draw is a pass over the whole target (which is what
// full-target drawing does), with uv at each pixel's centre, v downwards.
// Sampling follows the GPU's rules: linear filtering between texel centres,
// clamped to the edge.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "Platform/Render/RenderDevice.h"

namespace tarnwick {

class CpuRenderDevice final : public RenderDevice {
 public:
  class Texture final : public RenderTexture {
   public:
    // The resize zero-fills, so a new target starts with all channels at 0.
    Texture(std::size_t w, std::size_t h, TexturePixelFormat f) : width_(w), height_(h), format_(f) {
      texels.resize(w * h * channels());
    }
    std::size_t width() const override { return width_; }
    std::size_t height() const override { return height_; }
    TexturePixelFormat format() const override { return format_; }
    std::size_t channels() const {
      return format_ == TexturePixelFormat::r8Unorm ? 1 : format_ == TexturePixelFormat::rg8Unorm ? 2 : 4;
    }
    // Linear sample in 0...1 per channel (up to four).
    std::array<float, 4> sample(float u, float v) const {
      // Texel centres lie at half positions, hence the shift by 0.5. With a width of 4, u = 0.125
      // gives x = 0, exactly texel 0, and u = 0.5 gives x = 1.5, an even mix of texels 1 and 2.
      const float x = u * static_cast<float>(width_) - 0.5f, y = v * static_cast<float>(height_) - 0.5f;
      const float fx = std::floor(x), fy = std::floor(y);
      const float ax = x - fx, ay = y - fy;
      // Clamping repeats the edge texel: at u = 0, x is -0.5 and the neighbours -1 and 0 both read
      // texel 0. The width and height must not be 0, which makeTexture and makeTarget ensure.
      auto at = [&](float px, float py, std::size_t c) {
        const auto cx = static_cast<std::size_t>(std::clamp(px, 0.0f, static_cast<float>(width_ - 1)));
        const auto cy = static_cast<std::size_t>(std::clamp(py, 0.0f, static_cast<float>(height_ - 1)));
        return static_cast<float>(texels[(cy * width_ + cx) * channels() + c]) / 255.0f;
      };
      // Channels the format lacks read as 0 and alpha as 1, as in OpenGL.
      std::array<float, 4> out{0, 0, 0, 1};
      for (std::size_t c = 0; c < channels(); ++c) {
        const float top = at(fx, fy, c) * (1 - ax) + at(fx + 1, fy, c) * ax;
        const float bottom = at(fx, fy + 1, c) * (1 - ax) + at(fx + 1, fy + 1, c) * ax;
        out[c] = top * (1 - ay) + bottom * ay;
      }
      return out;
    }
    std::vector<std::uint8_t> texels;

   private:
    std::size_t width_, height_;
    TexturePixelFormat format_;
  };

  // Computes one output pixel (each channel 0...1) at (u, v) from the bound textures.
  using Fragment = std::function<std::array<float, 4>(float u, float v, std::span<const Texture* const> textures)>;

  // A second registration under the same name replaces the first, but pipelines already made keep
  // the function they copied.
  void registerFragment(std::string entry, Fragment fragment) { fragments_[std::move(entry)] = std::move(fragment); }

  // The vertex stage is ignored, because a draw here covers the whole target whatever the
  // geometry.
  std::unique_ptr<RenderPipeline> makePipeline(const ShaderStage&, const ShaderStage& fragment,
                                               TexturePixelFormat targetFormat) override {
    auto found = fragments_.find(fragment.entry);
    if (found == fragments_.end()) raise(RenderError{"No CPU version of " + fragment.entry});
    return std::make_unique<Pipeline>(found->second, targetFormat);
  }

  std::shared_ptr<RenderTexture> makeTexture(const ImageBuffer& image, std::size_t planeIndex,
                                             TexturePixelFormat format) override {
    const ImagePlane plane = image.plane(planeIndex);
    if (!plane.data || plane.width == 0 || plane.height == 0) return nullptr;
    auto texture = std::make_shared<Texture>(plane.width, plane.height, format);
    const std::size_t row = plane.width * texture->channels();
    if (plane.bytesPerRow < row) return nullptr;
    // Copying row by row drops the padding: an rgba8 plane 3 pixels wide with a stride of 16 gives
    // 12 bytes per row.
    for (std::size_t y = 0; y < plane.height; ++y) {
      std::memcpy(&texture->texels[y * row], plane.data + y * plane.bytesPerRow, row);
    }
    return texture;
  }

  std::shared_ptr<RenderTexture> makeTarget(std::size_t width, std::size_t height, TexturePixelFormat format) override {
    if (width == 0 || height == 0) return nullptr;
    return std::make_shared<Texture>(width, height, format);
  }

  // The vertex count is ignored. All checks come before the first pixel is written, so a refused
  // draw leaves the target and the counter as they were.
  bool draw(RenderPipeline& pipeline, std::span<RenderTexture* const> textures, RenderTexture& target, int) override {
    auto* program = dynamic_cast<Pipeline*>(&pipeline);
    auto* into = dynamic_cast<Texture*>(&target);
    if (!program || !into || program->targetFormat != into->format()) return false;
    std::vector<const Texture*> bound;
    for (RenderTexture* t : textures) {
      auto* texture = dynamic_cast<const Texture*>(t);
      if (!texture) return false;
      bound.push_back(texture);
    }
    const std::size_t w = into->width(), h = into->height(), channels = into->channels();
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        // The half pixel puts the sample at the centre: in a target 4 wide, column 0 gets u =
        // 0.125 and column 3 gets 0.875. A source of the same size is thus read texel for texel
        // without blending.
        const auto colour = program->fragment((static_cast<float>(x) + 0.5f) / static_cast<float>(w),
                                              (static_cast<float>(y) + 0.5f) / static_cast<float>(h), bound);
        for (std::size_t c = 0; c < channels; ++c) {
          // Clamped first so that the value fits a byte, then rounded to nearest: 0.5 becomes
          // 127.5 and is stored as 128.
          into->texels[(y * w + x) * channels + c] =
              static_cast<std::uint8_t>(std::lround(std::clamp(colour[c], 0.0f, 1.0f) * 255.0f));
        }
      }
    }
    ++draws;
    return true;
  }

  // Returns a copy with the top row first and four bytes per pixel; other formats give an empty
  // vector.
  std::vector<std::uint8_t> readPixels(RenderTexture& target) override {
    auto* from = dynamic_cast<Texture*>(&target);
    if (!from || from->format() != TexturePixelFormat::rgba8Unorm) return {};
    return from->texels;
  }

  // Counts completed draws only.
  int draws = 0;

 private:
  struct Pipeline final : RenderPipeline {
    Pipeline(Fragment f, TexturePixelFormat t) : fragment(std::move(f)), targetFormat(t) {}
    Fragment fragment;
    TexturePixelFormat targetFormat;
  };
  std::map<std::string, Fragment> fragments_;
};

}  // namespace tarnwick
