#pragma once
// The client side of the camera runtime: reaches every camera service whose
// socket lies in the private runtime folder. Each service connection has a
// reader thread that answers the service's consume requests from the sink
// queues and fills the source queues with the frames it sends (after the
// shared-memory checks). Requests wait at most `requestTimeout` for their
// answer; a service that doesn't answer counts as unavailable.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Base/Clock.h"
#include "Platform/Camera/CameraSystem.h"

namespace tarnwick {

class SocketCameraSystem final : public CameraSystem {
 public:
  static constexpr Duration requestTimeout = std::chrono::seconds(2);

  // Services in `folder`, or in the runtime folder of this environment.
  explicit SocketCameraSystem(std::optional<std::filesystem::path> folder = std::nullopt);
  ~SocketCameraSystem() override;

  std::vector<CameraObjectID> devices() override;
  std::optional<std::string> deviceUID(CameraObjectID device) override;
  std::optional<std::string> deviceName(CameraObjectID device) override;
  std::vector<CameraObjectID> streams(CameraObjectID device) override;
  std::vector<CameraStreamFormat> streamFormats(CameraObjectID stream) override;
  std::optional<CameraProperties> properties(CameraObjectID object, CameraPropertySet requested) override;
  std::shared_ptr<CameraBufferQueue> copyBufferQueue(CameraObjectID stream) override;
  std::optional<CameraError> startStream(CameraObjectID device, CameraObjectID stream) override;
  std::optional<CameraError> stopStream(CameraObjectID device, CameraObjectID stream) override;

  class Connection;

 private:
  struct Object {
    std::shared_ptr<Connection> connection;
    std::uint32_t remote = 0;
    std::string uid;
    std::string name;
    bool isSink = false;
    std::vector<CameraStreamFormat> formats;
  };
  std::optional<Object> object(CameraObjectID id);
  CameraObjectID localID(const std::shared_ptr<Connection>& connection, std::uint32_t remote);
  std::optional<CameraError> changeStream(CameraObjectID device, CameraObjectID stream, bool start);

  std::optional<std::filesystem::path> folder_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Connection>> connections_;
  std::map<CameraObjectID, Object> objects_;
  CameraObjectID nextObject_ = 2;
};

}  // namespace tarnwick
