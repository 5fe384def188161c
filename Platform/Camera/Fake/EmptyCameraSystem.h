#pragma once
// A camera system without cameras: no service publishes a device, so every
// lookup finds nothing. For tests whose host never reaches a camera.

#include "Platform/Camera/CameraSystem.h"

namespace tarnwick {

class EmptyCameraSystem final : public CameraSystem {
 public:
  std::vector<CameraObjectID> devices() override { return {}; }
  std::optional<std::string> deviceUID(CameraObjectID) override { return std::nullopt; }
  std::optional<std::string> deviceName(CameraObjectID) override { return std::nullopt; }
  std::vector<CameraObjectID> streams(CameraObjectID) override { return {}; }
  std::vector<CameraStreamFormat> streamFormats(CameraObjectID) override { return {}; }
  std::optional<CameraProperties> properties(CameraObjectID, CameraPropertySet) override { return std::nullopt; }
  std::shared_ptr<CameraBufferQueue> copyBufferQueue(CameraObjectID) override { return nullptr; }
  std::optional<CameraError> startStream(CameraObjectID, CameraObjectID) override { return std::nullopt; }
  std::optional<CameraError> stopStream(CameraObjectID, CameraObjectID) override { return std::nullopt; }
};

}  // namespace tarnwick
