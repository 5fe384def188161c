#pragma once
// The GPU through EGL and OpenGL ES 3, without a window: a surfaceless
// display (EGL_MESA_platform_surfaceless), so it runs headless, on Mesa's
// software rasterizer where no GPU is present. Targets are textures behind
// framebuffer objects; a client that presents to a window draws into the
// texture it composites.
//
// Planes are uploaded with glTexSubImage2D straight from the picture's rows
// (GL_UNPACK_ROW_LENGTH takes the stride), so nothing is repacked on the CPU.

#include <memory>

#include "Platform/Render/RenderDevice.h"

namespace tarnwick {

class EglRenderDevice final : public RenderDevice {
 public:
  // Opens a display and a GLES 3 context current on this thread. Throws
  // Failure<RenderError> when EGL or GLES 3 is unavailable.
  static std::unique_ptr<EglRenderDevice> create();
  ~EglRenderDevice() override;

  std::unique_ptr<RenderPipeline> makePipeline(const ShaderStage& vertex, const ShaderStage& fragment,
                                               TexturePixelFormat targetFormat) override;
  std::shared_ptr<RenderTexture> makeTexture(const ImageBuffer& image, std::size_t plane,
                                             TexturePixelFormat format) override;
  std::shared_ptr<RenderTexture> makeTarget(std::size_t width, std::size_t height, TexturePixelFormat format) override;
  bool draw(RenderPipeline& pipeline, std::span<RenderTexture* const> textures, RenderTexture& target,
            int vertexCount) override;
  std::vector<std::uint8_t> readPixels(RenderTexture& target) override;

  // The GL renderer's name ("llvmpipe ..." on the software rasterizer).
  std::string rendererName() const;

  struct Context;  // shared with the textures and pipelines made here

 private:
  explicit EglRenderDevice(std::shared_ptr<Context> context);
  std::shared_ptr<Context> context_;
};

}  // namespace tarnwick
