#pragma once
// Turns an ImageBuffer into the AVFrame an encoder takes. NV12 pictures for
// an NV12 encoder are passed by reference (the frame keeps the picture
// alive); everything else is converted with libyuv into a pooled frame.

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <memory>

#include "Platform/Image/ImageBuffer.h"
#include "Platform/Video/EncodedSample.h"

namespace tarnwick {

struct AVFrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, AVFrameDeleter>;

class FrameConverter {
 public:
  // `target` is AV_PIX_FMT_NV12 or AV_PIX_FMT_YUV420P.
  FrameConverter(AVPixelFormat target, int width, int height);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // None when the picture has another size or the memory runs out.
  Frame convert(const ImageBuffer& image);

 private:
  Frame pooledFrame();

  AVPixelFormat target_;
  int width_;
  int height_;
  int strides_[3] = {};
  std::size_t offsets_[3] = {};
  AVBufferPool* pool_ = nullptr;
};

}  // namespace tarnwick
