/*
 * Renders into textures through an OpenGL ES 3 context that has no window surface. create() opens
 * the display and context, and the device, its textures and its pipelines then share ownership of
 * them, so any of these may be destroyed last. Each entry point makes the context current before
 * touching GL, and draw and readPixels refuse objects from another device, since GL names mean
 * something only within their own context. Setup and shader errors are raised as RenderError,
 * while refused images, targets and draws come back as null, false or empty. EGL lets a context be
 * current on one thread at a time, so the device and what it made belong on one thread.
 */
#include "Platform/Render/Linux/EglRenderDevice.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstring>

namespace tarnwick {

// Owns the EGL display and context, and goes away with the last device, texture or pipeline that
// holds it. The destructor also serves a half-finished create(): handles still at their empty
// values are skipped. The context is released and destroyed before its display is terminated.
struct EglRenderDevice::Context {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint vertexArray = 0;
  ~Context() {
    if (context != EGL_NO_CONTEXT) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
    if (display != EGL_NO_DISPLAY) eglTerminate(display);
  }
  // Makes the context current if another was made current meanwhile.
  void use() const {
    if (eglGetCurrentContext() != context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
  }
};

namespace {

[[noreturn]] void fail(const std::string& what) { raise(RenderError{what}); }

// eglGetError reports on the latest EGL call in this thread, so this must run straight after the
// step that failed. A failed allocation, for example, shows as 0x3003.
std::string eglText(const char* step) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string(step) + " failed (EGL error " + code + ")";
}

// Matches whole names in a space-separated list, because one extension's name may begin another's:
// "EGL_KHR_image" is not found in "EGL_KHR_image_base". A null list counts as empty.
bool hasExtension(const char* list, const char* name) {
  if (!list) return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
  }
  return false;
}

// The sized format GL stores, the layout of the bytes handed to it, and their size per pixel; the
// three must agree for uploads to work.
struct GlFormat {
  GLenum internal, format;
  std::size_t bytesPerPixel;
};
GlFormat glFormat(TexturePixelFormat format) {
  switch (format) {
    case TexturePixelFormat::r8Unorm: return {GL_R8, GL_RED, 1};
    case TexturePixelFormat::rg8Unorm: return {GL_RG8, GL_RG, 2};
    case TexturePixelFormat::rgba8Unorm: break;
  }
  return {GL_RGBA8, GL_RGBA, 4};
}

class GlTexture final : public RenderTexture {
 public:
  // Needs the context current already, so makeTexture and makeTarget call use() before
  // constructing one.
  GlTexture(std::shared_ptr<EglRenderDevice::Context> context, std::size_t width, std::size_t height,
            TexturePixelFormat format)
      : context_(std::move(context)), width_(width), height_(height), format_(format) {
    glGenTextures(1, &texture);
  }
  // Deleting needs the right context current, or the same numbers could name another context's
  // objects. context_ is released only after this body, so the context still exists here.
  ~GlTexture() override {
    context_->use();
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
  }
  std::size_t width() const override { return width_; }
  std::size_t height() const override { return height_; }
  TexturePixelFormat format() const override { return format_; }
  const EglRenderDevice::Context* owner() const { return context_.get(); }

  GLuint texture = 0;
  // Zero marks a plain texture; draw and readPixels accept a target only when this is set.
  GLuint framebuffer = 0;  // targets only

 private:
  std::shared_ptr<EglRenderDevice::Context> context_;
  std::size_t width_, height_;
  TexturePixelFormat format_;
};

// Takes over the linked program and deletes it in its own context.
class GlPipeline final : public RenderPipeline {
 public:
  GlPipeline(std::shared_ptr<EglRenderDevice::Context> context, GLuint program, TexturePixelFormat target)
      : context_(std::move(context)), program(program), targetFormat(target) {}
  ~GlPipeline() override {
    context_->use();
    glDeleteProgram(program);
  }
  const EglRenderDevice::Context* owner() const { return context_.get(); }

  std::shared_ptr<EglRenderDevice::Context> context_;
  GLuint program;
  TexturePixelFormat targetFormat;
};

// GLSL starts at main, so one is appended that calls the stage's entry. The source must therefore
// define that entry as a function without parameters and have no main of its own. The log is read
// before the shader is deleted, as it goes with it.
GLuint compile(GLenum kind, const ShaderStage& stage) {
  const std::string text = stage.source + "\nvoid main() { " + stage.entry + "(); }\n";
  const GLuint shader = glCreateShader(kind);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  char log[2048] = {};
  glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
  glDeleteShader(shader);
  fail("The shader " + stage.entry + " did not compile: " + log);
}

}  // namespace

std::unique_ptr<EglRenderDevice> EglRenderDevice::create() {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto context = std::make_shared<Context>();
  // The surfaceless platform needs no window system, so it is tried first; the default display is
  // the fallback.
  if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay) {
      context->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
  }
  if (context->display == EGL_NO_DISPLAY) context->display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (context->display == EGL_NO_DISPLAY) fail(eglText("eglGetDisplay"));
  EGLint major = 0, minor = 0;
  if (!eglInitialize(context->display, &major, &minor)) {
    // Cleared so that the Context destructor does not terminate a display that was never
    // initialized.
    context->display = EGL_NO_DISPLAY;
    fail(eglText("eglInitialize"));
  }
  // Required because the context is made current with EGL_NO_SURFACE below.
  if (!hasExtension(eglQueryString(context->display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
    fail("The EGL display cannot draw without a window (EGL_KHR_surfaceless_context is missing)");
  }
  if (!eglBindAPI(EGL_OPENGL_ES_API)) fail(eglText("eglBindAPI"));
  // With the no-config extension a context may be created without a config; otherwise one that
  // supports ES 3 has to be picked. eglChooseConfig can succeed and still find none, hence the
  // test of count.
  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!hasExtension(eglQueryString(context->display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(context->display, wanted, &config, 1, &count) || count == 0) {
      fail(eglText("eglChooseConfig"));
    }
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  context->context = eglCreateContext(context->display, config, EGL_NO_CONTEXT, attributes);
  if (context->context == EGL_NO_CONTEXT) fail(eglText("eglCreateContext"));
  if (!eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context)) {
    fail(eglText("eglMakeCurrent"));
  }
  // No attributes are ever set up in this array, so vertex shaders must make their positions
  // themselves, for instance from gl_VertexID.
  glGenVertexArrays(1, &context->vertexArray);
  return std::unique_ptr<EglRenderDevice>(new EglRenderDevice(std::move(context)));
}

EglRenderDevice::EglRenderDevice(std::shared_ptr<Context> context) : context_(std::move(context)) {}

// Only the vertex array is deleted here; the context lives on while textures or pipelines still
// share it.
EglRenderDevice::~EglRenderDevice() {
  context_->use();
  glDeleteVertexArrays(1, &context_->vertexArray);
}

std::string EglRenderDevice::rendererName() const {
  context_->use();
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? name : "";
}

std::unique_ptr<RenderPipeline> EglRenderDevice::makePipeline(const ShaderStage& vertex, const ShaderStage& fragment,
                                                              TexturePixelFormat targetFormat) {
  context_->use();
  const GLuint vertexShader = compile(GL_VERTEX_SHADER, vertex);
  GLuint fragmentShader = 0;
  // The vertex shader has no owner yet, so it is deleted by hand if the fragment stage does not
  // compile.
  try {
    fragmentShader = compile(GL_FRAGMENT_SHADER, fragment);
  } catch (...) {
    glDeleteShader(vertexShader);
    throw;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  glLinkProgram(program);
  // The program keeps attached shaders alive, so these deletions only make them go when the
  // program does.
  glDeleteShader(vertexShader);
  glDeleteShader(fragmentShader);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[2048] = {};
    glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
    glDeleteProgram(program);
    fail(std::string("The pipeline did not link: ") + log);
  }
  // glUniform1i writes to the program in use, so it has to be bound while the samplers get their
  // units.
  glUseProgram(program);
  // Numbering runs on from the vertex stage into the fragment stage: one vertex texture and two
  // fragment textures get units 0, 1 and 2. draw binds its span by index, so callers must pass
  // textures in this same order.
  GLint unit = 0;
  for (const ShaderStage* stage : {&vertex, &fragment}) {
    for (const std::string& name : stage->textures) {
      const GLint location = glGetUniformLocation(program, name.c_str());
      // The linker drops uniforms that do not affect the result, so a texture that is declared but
      // unused ends up here too.
      if (location < 0) {
        glDeleteProgram(program);
        fail("The pipeline has no texture named " + name);
      }
      glUniform1i(location, unit++);
    }
  }
  glUseProgram(0);
  return std::make_unique<GlPipeline>(context_, program, targetFormat);
}

std::shared_ptr<RenderTexture> EglRenderDevice::makeTexture(const ImageBuffer& image, std::size_t planeIndex,
                                                            TexturePixelFormat format) {
  const ImagePlane plane = image.plane(planeIndex);
  const GlFormat gl = glFormat(format);
  // GL takes the row length in pixels, so the stride must be a whole number of them: for rg8, 2050
  // bytes make 1025 pixels, while 2049 is refused.
  if (!plane.data || plane.width == 0 || plane.height == 0 || plane.bytesPerRow % gl.bytesPerPixel != 0) {
    return nullptr;
  }
  if (plane.bytesPerRow < plane.width * gl.bytesPerPixel) return nullptr;
  context_->use();
  auto texture = std::make_shared<GlTexture>(context_, plane.width, plane.height, format);
  glBindTexture(GL_TEXTURE_2D, texture->texture);
  const auto w = static_cast<GLsizei>(plane.width), h = static_cast<GLsizei>(plane.height);
  glTexStorage2D(GL_TEXTURE_2D, 1, gl.internal, w, h);
  // The default alignment of 4 would round row starts up, reading an r8 stride of 5 as 8.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(plane.bytesPerRow / gl.bytesPerPixel));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, gl.format, GL_UNSIGNED_BYTE, plane.data);
  // The row length is context state and would otherwise skew later uploads.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Linear filtering and edge clamping are the rules CpuRenderDevice samples by, which makes the
  // two devices comparable.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (glGetError() != GL_NO_ERROR) return nullptr;
  return texture;
}

std::shared_ptr<RenderTexture> EglRenderDevice::makeTarget(std::size_t width, std::size_t height,
                                                           TexturePixelFormat format) {
  // Checked before the sizes are narrowed to GLsizei; 16384 itself is still accepted.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  context_->use();
  auto target = std::make_shared<GlTexture>(context_, width, height, format);
  glBindTexture(GL_TEXTURE_2D, target->texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, glFormat(format).internal, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height));
  glGenFramebuffers(1, &target->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->texture, 0);
  // The status belongs to the bound framebuffer, so it is read before unbinding. On failure the
  // target's destructor frees both GL objects.
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete || glGetError() != GL_NO_ERROR) return nullptr;
  return target;
}

bool EglRenderDevice::draw(RenderPipeline& pipeline, std::span<RenderTexture* const> textures, RenderTexture& target,
                           int vertexCount) {
  auto* program = dynamic_cast<GlPipeline*>(&pipeline);
  auto* into = dynamic_cast<GlTexture*>(&target);
  // A plain texture has no framebuffer and is refused as a target, as is a pipeline made for
  // another format.
  if (!program || !into || program->owner() != context_.get() || into->owner() != context_.get() ||
      !into->framebuffer || program->targetFormat != into->format()) {
    return false;
  }
  context_->use();
  glBindFramebuffer(GL_FRAMEBUFFER, into->framebuffer);
  glViewport(0, 0, static_cast<GLsizei>(into->width()), static_cast<GLsizei>(into->height()));
  glUseProgram(program->program);
  // Index i goes to unit i, the numbering makePipeline gave the samplers.
  for (std::size_t unit = 0; unit < textures.size(); ++unit) {
    auto* texture = dynamic_cast<GlTexture*>(textures[unit]);
    if (!texture || texture->owner() != context_.get()) return false;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture->texture);
  }
  glBindVertexArray(context_->vertexArray);
  // Three vertices make one triangle, so a count of 6 draws two.
  glDrawArrays(GL_TRIANGLES, 0, vertexCount);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return glGetError() == GL_NO_ERROR;
}

std::vector<std::uint8_t> EglRenderDevice::readPixels(RenderTexture& target) {
  auto* from = dynamic_cast<GlTexture*>(&target);
  if (!from || from->owner() != context_.get() || !from->framebuffer ||
      from->format() != TexturePixelFormat::rgba8Unorm) {
    return {};
  }
  context_->use();
  const std::size_t w = from->width(), h = from->height(), row = w * 4;
  // Two buffers, because the rows are copied in reverse order: with h = 3, output row 0 comes from
  // row 2 of bottomUp.
  std::vector<std::uint8_t> bottomUp(row * h), pixels(row * h);
  glBindFramebuffer(GL_FRAMEBUFFER, from->framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // GL counts rows from the bottom; callers get the top row first.
  for (std::size_t y = 0; y < h; ++y) std::memcpy(&pixels[y * row], &bottomUp[(h - 1 - y) * row], row);
  return pixels;
}

}  // namespace tarnwick
