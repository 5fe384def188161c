/*
 * Lends preallocated pictures by index. `acquire` marks a slot as used and wraps its planes with a
 * token whose deleter frees the slot, so returning needs no call by the borrower.
 */
#include "Platform/Capture/Linux/ImagePool.h"

#include <mutex>
#include <vector>

namespace tarnwick {

// Both vectors share one index. `pictures` isn't changed after `create`, so it is read without the
// lock.
struct ImagePool::State {
  std::mutex lock;  // guards inUse
  std::vector<ImageBuffer> pictures;
  std::vector<bool> inUse;
};

std::optional<ImagePool> ImagePool::create(PixelFormat format, std::size_t width, std::size_t height, int count) {
  auto state = std::make_shared<State>();
  for (int i = 0; i < count; ++i) {
    auto picture = ImageBuffer::create(format, width, height);
    if (!picture) return std::nullopt;
    state->pictures.push_back(*picture);
    state->inUse.push_back(false);
  }
  return ImagePool(std::move(state));
}

std::optional<ImageBuffer> ImagePool::acquire() {
  std::size_t index = 0;
  {
    std::lock_guard hold(state_->lock);
    while (index < state_->inUse.size() && state_->inUse[index]) ++index;
    if (index == state_->inUse.size()) return std::nullopt;
    state_->inUse[index] = true;
  }
  const ImageBuffer& picture = state_->pictures[index];
  // The owner token gives the picture back when its last copy goes.
  std::shared_ptr<void> token(state_.get(), [state = state_, index](void*) {
    // Runs on whichever thread drops the last copy. The captured `state` keeps the pixels alive
    // even when the pool has gone.
    std::lock_guard hold(state->lock);
    state->inUse[index] = false;
  });
  // Wrapped anew, since a plain copy of the pool's own picture would never report its release.
  return ImageBuffer::wrap(std::move(token), picture.format(), picture.width(), picture.height(),
                           {picture.plane(0).data, picture.plane(1).data},
                           {picture.plane(0).bytesPerRow, picture.plane(1).bytesPerRow});
}

bool ImagePool::hasFreePicture() const {
  // Only a snapshot: another thread may take the picture before a following `acquire`.
  std::lock_guard hold(state_->lock);
  for (bool used : state_->inUse)
    if (!used) return true;
  return false;
}

}  // namespace tarnwick
