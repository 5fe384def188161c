#include "TarnwickHost/Bridging/VirtualCamera.h"

namespace tarnwick {

std::unique_ptr<VirtualCamera> VirtualCamera::open(CameraSystem& cameras) {
  std::optional<CameraObjectID> camera;
  for (CameraObjectID device : cameras.devices()) {
    // Exact comparison: an identifier differing only in case is another device.
    if (cameras.deviceUID(device) == cameraDeviceID) {
      camera = device;
      break;
    }
  }
  if (!camera) return nullptr;
  const auto streams = cameras.streams(*camera);
  if (streams.size() < 2) return nullptr;
  const CameraObjectID sink = streams[1];
  auto queue = cameras.copyBufferQueue(sink);
  if (!queue) return nullptr;
  if (cameras.startStream(*camera, sink)) return nullptr;
  return std::unique_ptr<VirtualCamera>(new VirtualCamera(cameras, *camera, sink, std::move(queue)));
}

VirtualCamera::~VirtualCamera() { cameras_.stopStream(deviceID_, streamID_); }

}  // namespace tarnwick
