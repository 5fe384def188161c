#pragma once
// A camera device: its name, its identifier (a UUID string that clients look
// it up by), its source, and its streams in the order they were added.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Camera/CameraExtensionStream.h"

namespace tarnwick {

class CameraExtensionDevice {
 public:
  CameraExtensionDevice(std::string localizedName, std::string deviceID, CameraExtensionDeviceSource& source)
      : localizedName_(std::move(localizedName)), deviceID_(std::move(deviceID)), source_(source) {}

  const std::string& localizedName() const { return localizedName_; }
  const std::string& deviceID() const { return deviceID_; }
  CameraExtensionDeviceSource& source() const { return source_; }
  const std::vector<std::shared_ptr<CameraExtensionStream>>& streams() const { return streams_; }

  // Fails when a stream with the same identifier was added before.
  std::optional<CameraError> addStream(std::shared_ptr<CameraExtensionStream> stream) {
    for (const auto& existing : streams_)
      if (existing->streamID() == stream->streamID())
        return CameraError{CameraError::Code::duplicateObject, stream->streamID()};
    stream->runtime_ = runtime_;
    streams_.push_back(std::move(stream));
    return std::nullopt;
  }

 private:
  friend class CameraExtensionProvider;
  void attach(CameraExtensionRuntime& runtime) {
    runtime_ = &runtime;
    for (const auto& stream : streams_) stream->runtime_ = &runtime;
  }

  std::string localizedName_;
  std::string deviceID_;
  CameraExtensionDeviceSource& source_;
  std::vector<std::shared_ptr<CameraExtensionStream>> streams_;
  CameraExtensionRuntime* runtime_ = nullptr;
};

}  // namespace tarnwick
