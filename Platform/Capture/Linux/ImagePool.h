#pragma once
// A fixed set of pictures handed out one at a time: a picture returns to the
// pool when the last copy of its ImageBuffer is gone, so the pool bounds how
// many captured pictures are alive at once (the stream's queue depth).

#include <cstddef>
#include <memory>
#include <optional>

#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {

class ImagePool {
 public:
  // None when a picture of that size cannot be allocated.
  static std::optional<ImagePool> create(PixelFormat format, std::size_t width, std::size_t height, int count);

  // A free picture (its old contents), or none while all are out.
  std::optional<ImageBuffer> acquire();
  bool hasFreePicture() const;

 private:
  struct State;
  explicit ImagePool(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick
