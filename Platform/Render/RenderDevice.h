#pragma once
// The GPU as the video renderer uses it: pipelines compiled from shader text
// at run time, textures over picture planes, render targets, and one draw of
// a few vertices without vertex buffers.
//
// Shader text is GLSL ES 3.00; each stage names its entry function (for
// example "videoVertex"), which the device calls from the stage's main.
// Texture row 0 is the picture's top row, and clip-space y = +1 is the top of
// the target, so a picture drawn with v growing downwards stands upright.
//
// A device and everything made from it belong to the thread that created
// the device. Backends: Linux/EglRenderDevice (EGL + OpenGL ES 3),
// Fake/CpuRenderDevice (the same drawing on the CPU, the reference in tests).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Base/Error.h"
#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {

enum class TexturePixelFormat {
  r8Unorm,     // one 8-bit channel
  rg8Unorm,    // two 8-bit channels
  rgba8Unorm,  // four 8-bit channels, R G B A in memory
};

// Why the GPU refused: the platform's own text.
struct RenderError {
  std::string text;
  std::string description() const { return text; }
  friend bool operator==(const RenderError&, const RenderError&) = default;
};

struct ShaderStage {
  std::string source;
  std::string entry;
  // The stage's sampler names, in the order of the texture units they read
  // (unit 0 first).
  std::vector<std::string> textures;
};

class RenderTexture {
 public:
  virtual ~RenderTexture() = default;
  virtual std::size_t width() const = 0;
  virtual std::size_t height() const = 0;
  virtual TexturePixelFormat format() const = 0;
};

class RenderPipeline {
 public:
  virtual ~RenderPipeline() = default;
};

class RenderDevice {
 public:
  virtual ~RenderDevice() = default;

  // Compiles both stages and links them for targets of `targetFormat`.
  // Throws Failure<RenderError> with the compiler's or linker's text.
  virtual std::unique_ptr<RenderPipeline> makePipeline(const ShaderStage& vertex, const ShaderStage& fragment,
                                                       TexturePixelFormat targetFormat) = 0;
  // A texture showing one plane of `image` (the device may share or copy
  // the pixels); null when the plane cannot become a texture.
  virtual std::shared_ptr<RenderTexture> makeTexture(const ImageBuffer& image, std::size_t plane,
                                                     TexturePixelFormat format) = 0;
  // A texture to draw into; null when it cannot be made.
  virtual std::shared_ptr<RenderTexture> makeTarget(std::size_t width, std::size_t height,
                                                    TexturePixelFormat format) = 0;
  // Draws `vertexCount` vertices as triangles over the whole target, with
  // `textures` bound to fragment units 0, 1, ... (linear filtering, clamped
  // to the edge). Every target pixel is overwritten. False when no drawing
  // could be set up (a target that cannot be drawn into, a pipeline of
  // another device or target format).
  virtual bool draw(RenderPipeline& pipeline, std::span<RenderTexture* const> textures, RenderTexture& target,
                    int vertexCount) = 0;
  // The target's pixels, top row first, 4 bytes a pixel, once all drawing
  // into it has finished. Empty for a texture of another format.
  virtual std::vector<std::uint8_t> readPixels(RenderTexture& target) = 0;
};

}  // namespace tarnwick
