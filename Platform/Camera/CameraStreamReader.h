#pragma once
// Opens one stream of the camera with a given unique identifier and keeps it
// started while the reader lives: how applications (and tests) read a
// camera's source stream, and how a writer reaches its sink.

#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Camera/CameraSystem.h"

namespace tarnwick {

class CameraStreamReader {
 public:
  // None when no device has exactly that identifier, it has no stream at
  // `index`, or the stream doesn't start; `error` then tells why.
  static std::unique_ptr<CameraStreamReader> open(CameraSystem& system, std::string_view deviceUID, std::size_t index,
                                                  CameraError* error = nullptr);
  ~CameraStreamReader();

  CameraBufferQueue& queue() { return *queue_; }
  CameraObjectID device() const { return device_; }
  CameraObjectID stream() const { return stream_; }

 private:
  CameraStreamReader(CameraSystem& system, CameraObjectID device, CameraObjectID stream,
                     std::shared_ptr<CameraBufferQueue> queue)
      : system_(system), device_(device), stream_(stream), queue_(std::move(queue)) {}

  CameraSystem& system_;
  CameraObjectID device_;
  CameraObjectID stream_;
  std::shared_ptr<CameraBufferQueue> queue_;
};

}  // namespace tarnwick
