#pragma once
// The cameras as a program that uses them sees them: devices found by their
// unique identifier, their streams in order, each stream's buffer queue, and
// starting and stopping a stream. Object identifiers are this process's own
// and stay valid while the camera service that published them runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Camera/CameraBufferQueue.h"
#include "Platform/Camera/CameraError.h"
#include "Platform/Camera/CameraProperties.h"
#include "Platform/Camera/CameraStreamFormat.h"

namespace tarnwick {

using CameraObjectID = std::uint32_t;

class CameraSystem {
 public:
  virtual ~CameraSystem() = default;

  // Every camera device that a running camera service publishes.
  virtual std::vector<CameraObjectID> devices() = 0;
  // A device's unique identifier (as its extension gave it) and name.
  virtual std::optional<std::string> deviceUID(CameraObjectID device) = 0;
  virtual std::optional<std::string> deviceName(CameraObjectID device) = 0;
  // A device's streams, in the order its extension added them.
  virtual std::vector<CameraObjectID> streams(CameraObjectID device) = 0;
  virtual std::vector<CameraStreamFormat> streamFormats(CameraObjectID stream) = 0;
  virtual std::optional<CameraProperties> properties(CameraObjectID object, CameraPropertySet requested) = 0;
  // The stream's queue: a sink's holds what the extension will consume (its
  // capacity is the sink's buffer queue size), a source's receives what the
  // extension sends. None for an unknown stream.
  virtual std::shared_ptr<CameraBufferQueue> copyBufferQueue(CameraObjectID stream) = 0;
  virtual std::optional<CameraError> startStream(CameraObjectID device, CameraObjectID stream) = 0;
  virtual std::optional<CameraError> stopStream(CameraObjectID device, CameraObjectID stream) = 0;
};

}  // namespace tarnwick
