#pragma once
// Draws a decoded picture of the Mac's screen into a render target. It takes
// exactly what the session's decoder produces (two-plane 4:2:0 video range),
// turns its planes into textures (luma R8, chroma RG8), and converts them to
// RGB on the GPU with the BT.709 video-range matrix, drawing one triangle
// that covers the whole target (no diagonal seam, no vertex buffer).
//
// Use it on the render device's thread.

#include <memory>
#include <optional>

#include "Platform/Image/ImageBuffer.h"
#include "Platform/Render/RenderDevice.h"

namespace tarnwick {

class VideoRenderer final {
 public:
  struct Textures {
    std::shared_ptr<RenderTexture> luma;
    std::shared_ptr<RenderTexture> chroma;
  };

  // Compiles the shaders for targets of `targetFormat`. Throws
  // Failure<RenderError> when they do not compile or link.
  VideoRenderer(RenderDevice& device, TexturePixelFormat targetFormat);

  // The two planes of an NV12 picture as textures; none for any other
  // picture or when the device cannot make them. Keep both until the
  // drawing that uses them has finished.
  static std::optional<Textures> textures(const ImageBuffer& picture, RenderDevice& device);

  // Draws the picture over the whole target, scaled with linear filtering.
  // False when the device could not set up the drawing.
  bool draw(RenderTexture& luma, RenderTexture& chroma, RenderTexture& target);

  // The shader text, GLSL ES 3.00: "videoVertex" and "videoFragment".
  static const ShaderStage& vertexStage();
  static const ShaderStage& fragmentStage();

 private:
  RenderDevice& device_;
  std::unique_ptr<RenderPipeline> pipeline_;
};

}  // namespace tarnwick
