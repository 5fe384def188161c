/*
 * Draws an NV12 picture as RGB through one GPU pipeline. The constructor builds that pipeline from
 * the two GLSL stages, textures() makes one texture per plane, and draw() binds both and runs the
 * pipeline. Only a reference to the device is kept, so the device must outlive the renderer.
 */
#include "HostClient/VideoRenderer.h"

#include <array>

namespace tarnwick {

namespace {

// uv = ((id << 1) & 2, id & 2): (0,0), (2,0), (0,2), a triangle twice the
// viewport whose visible part has uv running 0...1, v downwards.
constexpr const char* vertexSource = R"(#version 300 es
out highp vec2 uv;
void videoVertex() {
  int id = gl_VertexID;
  uv = vec2(float((id << 1) & 2), float(id & 2));
  gl_Position = vec4(uv.x * 2.0 - 1.0, uv.y * -2.0 + 1.0, 0.0, 1.0);
}
)";

// BT.709, video range: Y 16...235, Cb/Cr 16...240 around 128.
constexpr const char* fragmentSource = R"(#version 300 es
precision mediump float;
uniform mediump sampler2D luma;
uniform mediump sampler2D chroma;
in highp vec2 uv;
out mediump vec4 colour;
void videoFragment() {
  mediump float y = (texture(luma, uv).r - 16.0 / 255.0) * (255.0 / 219.0);
  mediump vec2 c = (texture(chroma, uv).rg - 128.0 / 255.0) * (255.0 / 224.0);
  mediump float r = y + 1.5748 * c.y;
  mediump float g = y - 0.1873 * c.x - 0.4681 * c.y;
  mediump float b = y + 1.8556 * c.x;
  colour = vec4(clamp(vec3(r, g, b), 0.0, 1.0), 1.0);
}
)";

}  // namespace

const ShaderStage& VideoRenderer::vertexStage() {
  static const ShaderStage stage{vertexSource, "videoVertex", {}};
  return stage;
}

const ShaderStage& VideoRenderer::fragmentStage() {
  // The sampler names stand in the order in which draw() lists its textures: luma first, chroma
  // second. Swapping one list alone would feed chroma into the Y term.
  static const ShaderStage stage{fragmentSource, "videoFragment", {"luma", "chroma"}};
  return stage;
}

VideoRenderer::VideoRenderer(RenderDevice& device, TexturePixelFormat targetFormat)
    : device_(device), pipeline_(device.makePipeline(vertexStage(), fragmentStage(), targetFormat)) {}

std::optional<VideoRenderer::Textures> VideoRenderer::textures(const ImageBuffer& picture, RenderDevice& device) {
  // The empty picture is ruled out first, before its format and planes are asked for.
  if (!picture || picture.format() != PixelFormat::nv12VideoRange || picture.planeCount() != 2) return std::nullopt;
  Textures textures;
  textures.luma = device.makeTexture(picture, 0, TexturePixelFormat::r8Unorm);
  if (!textures.luma) return std::nullopt;
  textures.chroma = device.makeTexture(picture, 1, TexturePixelFormat::rg8Unorm);
  if (!textures.chroma) return std::nullopt;
  return textures;
}

bool VideoRenderer::draw(RenderTexture& luma, RenderTexture& chroma, RenderTexture& target) {
  const std::array<RenderTexture*, 2> bound{&luma, &chroma};
  // Three vertices with ids 0, 1 and 2 land at (-1, 1), (3, 1) and (-1, -3) in clip space, which
  // encloses the whole -1...1 square.
  return device_.draw(*pipeline_, bound, target, 3);
}

}  // namespace tarnwick
