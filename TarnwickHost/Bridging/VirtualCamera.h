#pragma once
// The host's handle on the sink stream of the camera extension's device:
// opening finds the device by its fixed unique identifier (compared exactly),
// takes its second stream (the extension adds its source first and its sink
// second), gets the stream's buffer queue and starts the stream; closing
// stops it. There is no partly open state. Used only under the camera feed's
// lock.

#include <memory>
#include <string_view>

#include "Platform/Camera/CameraStreamReader.h"

namespace tarnwick {

class VirtualCamera {
 public:
  static constexpr std::string_view cameraDeviceID = "6F1C5E0A-3B7D-4C2E-9A61-5D8E2B4F7C10";
  static constexpr std::size_t sinkStreamIndex = 1;

  // A started handle, or none when the extension's camera is not available.
  static std::unique_ptr<VirtualCamera> open(CameraSystem& cameras);

  CameraBufferQueue& queue() { return stream_->queue(); }
  CameraObjectID deviceID() const { return stream_->device(); }
  CameraObjectID streamID() const { return stream_->stream(); }

 private:
  explicit VirtualCamera(std::unique_ptr<CameraStreamReader> stream) : stream_(std::move(stream)) {}
  std::unique_ptr<CameraStreamReader> stream_;  // stops the stream when dropped
};

}  // namespace tarnwick
