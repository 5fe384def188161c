#pragma once
// A format a camera stream offers: the pictures' pixel format and size, and
// the shortest and longest frame durations.

#include <cstdint>

#include "Base/MediaTime.h"
#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {

struct CameraStreamFormat {
  PixelFormat pixelFormat = PixelFormat::bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  MediaTime minFrameDuration;
  MediaTime maxFrameDuration;

  friend bool operator==(const CameraStreamFormat&, const CameraStreamFormat&) = default;
};

// Four-character codes of the pixel formats, as they travel between processes.
inline constexpr std::uint32_t fourCharCodeBGRA = 0x42475241;  // 'BGRA'
inline constexpr std::uint32_t fourCharCode420v = 0x34323076;  // '420v', NV12 video range

inline constexpr std::uint32_t fourCharCode(PixelFormat format) {
  return format == PixelFormat::bgra ? fourCharCodeBGRA : fourCharCode420v;
}

}  // namespace tarnwick
