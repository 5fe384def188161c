/*
 * Turns a stream reader for the camera's sink into an owning handle, or null when none can be
 * opened.
 */
#include "TarnwickHost/Bridging/VirtualCamera.h"

namespace tarnwick {

std::unique_ptr<VirtualCamera> VirtualCamera::open(CameraSystem& cameras) {
  auto stream = CameraStreamReader::open(cameras, cameraDeviceID, sinkStreamIndex);
  if (!stream) return nullptr;
  return std::unique_ptr<VirtualCamera>(new VirtualCamera(std::move(stream)));
}

}  // namespace tarnwick
