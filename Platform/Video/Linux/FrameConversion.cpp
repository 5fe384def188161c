/*
 * Produces an AVFrame for the encoder in one of two ways: by wrapping the picture's own planes, or
 * by converting into a buffer from a pool. The constructor fixes one plane layout for the given
 * size, and pooledFrame() applies it to each buffer it takes. Either way the frame owns a buffer
 * reference, so its pixels last until the final reference is dropped.
 */
#include "Platform/Video/Linux/FrameConversion.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

namespace tarnwick {

namespace {

constexpr int strideAlignment = 64;
// Rounds up to a multiple of 64: 1000 becomes 1024, and 1920 stays 1920.
int aligned(int v) { return (v + strideAlignment - 1) / strideAlignment * strideAlignment; }

void releaseImage(void* opaque, std::uint8_t*) { delete static_cast<ImageBuffer*>(opaque); }

}  // namespace

FrameConverter::FrameConverter(AVPixelFormat target, int width, int height)
    : target_(target), width_(width), height_(height) {
  const int chromaHeight = (height + 1) / 2;
  strides_[0] = aligned(width);
  if (target == AV_PIX_FMT_NV12) {
    // An interleaved chroma row holds one two-byte pair for every two pixels, rounded up: width
    // 1921 needs 961 pairs, 1922 bytes, and gets a stride of 1984.
    strides_[1] = aligned((width + 1) / 2 * 2);
  } else {
    strides_[1] = strides_[2] = aligned((width + 1) / 2);
  }
  offsets_[1] = std::size_t(strides_[0]) * height;
  offsets_[2] = offsets_[1] + std::size_t(strides_[1]) * chromaHeight;
  // For NV12 strides_[2] is 0, so the third plane adds nothing and the total ends after the
  // interleaved chroma.
  const std::size_t total = offsets_[2] + std::size_t(strides_[2]) * chromaHeight;
  // The spare 64 bytes leave room for pooledFrame() to move the start up to an aligned address.
  pool_ = av_buffer_pool_init(total + strideAlignment, nullptr);
}

FrameConverter::~FrameConverter() { av_buffer_pool_uninit(&pool_); }

Frame FrameConverter::pooledFrame() {
  Frame frame(av_frame_alloc());
  if (!frame || !pool_) return nullptr;
  frame->buf[0] = av_buffer_pool_get(pool_);
  if (!frame->buf[0]) return nullptr;
  auto* base =
      reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(frame->buf[0]->data) + strideAlignment - 1) /
                                      strideAlignment * strideAlignment);
  const int planes = target_ == AV_PIX_FMT_NV12 ? 2 : 3;
  for (int p = 0; p < planes; ++p) {
    frame->data[p] = base + offsets_[p];
    frame->linesize[p] = strides_[p];
  }
  frame->format = target_;
  frame->width = width_;
  frame->height = height_;
  return frame;
}

Frame FrameConverter::convert(const ImageBuffer& image) {
  if (!image || image.width() != std::size_t(width_) || image.height() != std::size_t(height_)) return nullptr;
  const ImagePlane p0 = image.plane(0);
  const ImagePlane p1 = image.plane(1);
  const int s0 = static_cast<int>(p0.bytesPerRow);
  const int s1 = static_cast<int>(p1.bytesPerRow);

  if (image.format() == PixelFormat::nv12VideoRange && target_ == AV_PIX_FMT_NV12) {
    Frame frame(av_frame_alloc());
    if (!frame) return nullptr;
    // A heap copy of the ImageBuffer rides along as the buffer's opaque value; releaseImage()
    // deletes it when the last reference goes.
    auto* keeper = new ImageBuffer(image);
    frame->buf[0] = av_buffer_create(p0.data, 1, releaseImage, keeper, AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
      // A failed av_buffer_create() does not run the free callback, so the copy is deleted here.
      delete keeper;
      return nullptr;
    }
    frame->data[0] = p0.data;
    frame->data[1] = p1.data;
    frame->linesize[0] = s0;
    frame->linesize[1] = s1;
    frame->format = target_;
    frame->width = width_;
    frame->height = height_;
    return frame;
  }

  Frame frame = pooledFrame();
  if (!frame) return nullptr;
  // Stays negative if no branch below converts the picture, which makes the result null.
  int r = -1;
  if (image.format() == PixelFormat::bgra) {
    // libyuv's "ARGB" is B, G, R, A in memory: our BGRA.
    r = target_ == AV_PIX_FMT_NV12
            ? libyuv::ARGBToNV12(p0.data, s0, frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                                 width_, height_)
            : libyuv::ARGBToI420(p0.data, s0, frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                                 frame->data[2], frame->linesize[2], width_, height_);
  } else if (target_ == AV_PIX_FMT_YUV420P) {
    r = libyuv::NV12ToI420(p0.data, s0, p1.data, s1, frame->data[0], frame->linesize[0], frame->data[1],
                           frame->linesize[1], frame->data[2], frame->linesize[2], width_, height_);
  }
  return r == 0 ? std::move(frame) : nullptr;
}

}  // namespace tarnwick
