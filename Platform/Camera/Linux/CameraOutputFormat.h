#pragma once
// The pixel formats the desktop camera offers its consumers besides the
// frames' own BGRA (sent as BGRx), the layout of one frame in each, and the
// conversion of a BGRA frame into it with libyuv.
//
// Every layout is packed: the planes lie back to back in one block and rows
// carry no padding. Consumers that take a buffer as one block (browsers'
// WebRTC capture) accept only that size. The YUV formats use BT.601 in video
// range, what cameras deliver and what such consumers assume.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {

enum class CameraOutputFormat { bgrx, nv12, i420, yuy2 };

// In the order the camera offers them: its own format first, so a consumer
// that takes whatever comes first gets it without conversion.
inline constexpr std::array<CameraOutputFormat, 4> cameraOutputFormats{
    CameraOutputFormat::bgrx, CameraOutputFormat::nv12, CameraOutputFormat::i420, CameraOutputFormat::yuy2};

struct CameraOutputLayout {
  std::size_t stride = 0;  // bytes of one row of the first plane
  std::size_t size = 0;    // bytes of the whole frame
};

CameraOutputLayout cameraOutputLayout(CameraOutputFormat format, std::size_t width, std::size_t height);

// Writes `frame` into `out` (at least the layout's size) in `format`. False,
// writing nothing, when the frame is not BGRA of the given size.
bool convertCameraFrame(const ImageBuffer& frame, CameraOutputFormat format, std::size_t width, std::size_t height,
                        std::uint8_t* out);

}  // namespace tarnwick
