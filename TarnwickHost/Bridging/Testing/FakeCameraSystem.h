#pragma once
// Test double: a camera system with one camera device (the virtual camera's
// id) that has a source and a sink stream, which a test can take away.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Camera/CameraSystem.h"
#include "TarnwickHost/Bridging/VirtualCamera.h"

namespace tarnwick::testing {

// One camera device with a source and a sink stream, which can be taken away.
class FakeCameras final : public CameraSystem {
 public:
  bool available = true;
  std::string uid = std::string(VirtualCamera::cameraDeviceID);
  std::size_t streamCount = 2;
  std::shared_ptr<CameraBufferQueue> sink = std::make_shared<CameraBufferQueue>(2);
  int starts = 0, stops = 0, opens = 0;

  std::vector<CameraObjectID> devices() override {
    ++opens;
    return available ? std::vector<CameraObjectID>{7, 9} : std::vector<CameraObjectID>{};
  }
  std::optional<std::string> deviceUID(CameraObjectID device) override {
    return device == 9 ? std::optional(uid) : std::optional<std::string>("other");
  }
  std::optional<std::string> deviceName(CameraObjectID) override { return "Camera"; }
  std::vector<CameraObjectID> streams(CameraObjectID) override {
    std::vector<CameraObjectID> ids{20, 21, 22};
    ids.resize(streamCount);
    return ids;
  }
  std::vector<CameraStreamFormat> streamFormats(CameraObjectID) override { return {}; }
  std::optional<CameraProperties> properties(CameraObjectID, CameraPropertySet) override { return std::nullopt; }
  std::shared_ptr<CameraBufferQueue> copyBufferQueue(CameraObjectID stream) override {
    return stream == 21 ? sink : nullptr;
  }
  std::optional<CameraError> startStream(CameraObjectID, CameraObjectID) override {
    ++starts;
    return std::nullopt;
  }
  std::optional<CameraError> stopStream(CameraObjectID, CameraObjectID) override {
    ++stops;
    return std::nullopt;
  }
};

}  // namespace tarnwick::testing
