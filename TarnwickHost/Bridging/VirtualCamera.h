#pragma once
// The host's handle on the sink stream of the camera extension's device:
// opening finds the device by its fixed unique identifier, takes its second
// stream (the extension adds its source first and its sink second), gets the
// stream's buffer queue and starts the stream; closing stops it. There is no
// partly open state. Used only under the camera feed's lock.

#include <memory>
#include <string_view>

#include "Platform/Camera/CameraSystem.h"

namespace tarnwick {

class VirtualCamera {
 public:
  static constexpr std::string_view cameraDeviceID = "6F1C5E0A-3B7D-4C2E-9A61-5D8E2B4F7C10";

  // A started handle, or none when the extension's camera is not available.
  static std::unique_ptr<VirtualCamera> open(CameraSystem& cameras);
  ~VirtualCamera();
  VirtualCamera(const VirtualCamera&) = delete;
  VirtualCamera& operator=(const VirtualCamera&) = delete;

  CameraBufferQueue& queue() { return *queue_; }
  CameraObjectID deviceID() const { return deviceID_; }
  CameraObjectID streamID() const { return streamID_; }

 private:
  VirtualCamera(CameraSystem& cameras, CameraObjectID device, CameraObjectID stream,
                std::shared_ptr<CameraBufferQueue> queue)
      : cameras_(cameras), deviceID_(device), streamID_(stream), queue_(std::move(queue)) {}

  CameraSystem& cameras_;
  CameraObjectID deviceID_;
  CameraObjectID streamID_;
  std::shared_ptr<CameraBufferQueue> queue_;
};

}  // namespace tarnwick
