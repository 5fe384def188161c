/*
 * Computes the packed size of a frame in each offered format and fills such a block from a BGRA
 * image through libyuv. The layout and the conversion each work out strides and plane positions,
 * so a change to one has to be made in the other.
 */
#include "Platform/Camera/Linux/CameraOutputFormat.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

namespace tarnwick {

namespace {

// Rounds up, so an odd width or height keeps a chroma sample for its last column or row: 5 gives
// 3.
std::size_t half(std::size_t length) { return (length + 1) / 2; }

}  // namespace

CameraOutputLayout cameraOutputLayout(CameraOutputFormat format, std::size_t width, std::size_t height) {
  const std::size_t luma = width * height;
  const std::size_t chroma = half(width) * half(height);
  switch (format) {
    case CameraOutputFormat::bgrx: return {width * 4, luma * 4};
    case CameraOutputFormat::nv12:
    // At 640x480 luma takes 307200 bytes and each chroma plane 76800, together 460800; NV12
    // interleaves the two chroma planes, which leaves the total unchanged.
    case CameraOutputFormat::i420: return {width, luma + 2 * chroma};
    case CameraOutputFormat::yuy2: return {half(width) * 4, half(width) * 4 * height};
  }
  return {};
}

bool convertCameraFrame(const ImageBuffer& frame, CameraOutputFormat format, std::size_t width, std::size_t height,
                        std::uint8_t* out) {
  if (!frame || frame.format() != PixelFormat::bgra || frame.width() != width || frame.height() != height) return false;
  const ImagePlane in = frame.plane(0);
  const auto inStride = static_cast<int>(in.bytesPerRow);
  const auto w = static_cast<int>(width);
  const auto h = static_cast<int>(height);
  const auto chromaWidth = static_cast<int>(half(width));
  std::uint8_t* chroma = out + width * height;
  switch (format) {
    case CameraOutputFormat::bgrx: return libyuv::ARGBCopy(in.data, inStride, out, w * 4, w, h) == 0;
    case CameraOutputFormat::nv12:
      return libyuv::ARGBToNV12(in.data, inStride, out, w, chroma, chromaWidth * 2, w, h) == 0;
    case CameraOutputFormat::i420: {
      std::uint8_t* v = chroma + half(width) * half(height);
      return libyuv::ARGBToI420(in.data, inStride, out, w, chroma, chromaWidth, v, chromaWidth, w, h) == 0;
    }
    case CameraOutputFormat::yuy2: return libyuv::ARGBToYUY2(in.data, inStride, out, chromaWidth * 4, w, h) == 0;
  }
  return false;
}

}  // namespace tarnwick
