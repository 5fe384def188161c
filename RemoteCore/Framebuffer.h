#pragma once
// The client's in-memory picture of the remote screen: a PixelBuffer behind
// one lock, shared by the session that writes it and the renderer that reads
// it. The functions given to update() and read() run under the lock and must
// not call back into the same framebuffer.

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "RemoteCore/PixelBuffer.h"

namespace tarnwick {

class Framebuffer {
 public:
  Framebuffer() = default;
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  // (width, height) of the buffer.
  std::pair<std::int64_t, std::int64_t> size() const {
    std::lock_guard guard(lock_);
    return {buffer_.width(), buffer_.height()};
  }

  // Runs `body` with the buffer for modification and returns what it returns;
  // an exception it throws is passed on, with the lock released.
  template <typename Body>
  auto update(Body&& body) {
    std::lock_guard guard(lock_);
    return std::forward<Body>(body)(buffer_);
  }

  // The same with read-only access.
  template <typename Body>
  auto read(Body&& body) const {
    std::lock_guard guard(lock_);
    return std::forward<Body>(body)(std::as_const(buffer_));
  }

  // A copy of the buffer; it shares the raster until either side writes.
  PixelBuffer snapshot() const {
    std::lock_guard guard(lock_);
    return buffer_;
  }

  // The picture of a snapshot, built outside the lock.
  std::optional<ImageBuffer> image() const { return snapshot().image(); }

 private:
  mutable std::mutex lock_;
  PixelBuffer buffer_;
};

}  // namespace tarnwick
