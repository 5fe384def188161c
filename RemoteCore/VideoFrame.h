#pragma once
// One decoded video picture of the remote screen, held as a reference-counted
// image buffer (NV12 or BGRA, as the decoder produced it).

#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {

struct VideoFrame {
  ImageBuffer pixelBuffer;
};

}  // namespace tarnwick
