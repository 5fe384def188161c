#pragma once
// The remote cursor as a picture: width x height words 0xAARRGGBB with
// premultiplied alpha in sRGB, rows top to bottom, and its hot spot in cursor
// pixels from the top-left corner. Stored little-endian, the words are the
// B, G, R, A bytes of a cursor image message.

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {

struct RemoteCursor {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t hotspotX = 0;
  std::int64_t hotspotY = 0;
  std::vector<std::uint32_t> pixels;

  // A BGRA picture with premultiplied alpha; nothing when a side is not
  // positive, the pixel count is not width x height, or the picture cannot be made.
  std::optional<ImageBuffer> image() const;

  friend bool operator==(const RemoteCursor&, const RemoteCursor&) = default;
};

}  // namespace tarnwick
