#pragma once
// What a camera extension implements: the sources behind the runtime's
// provider, device and stream objects. The runtime calls them on its own
// threads, never with one of its locks held.

#include <memory>
#include <vector>

#include "Platform/Camera/CameraExtensionClient.h"
#include "Platform/Camera/CameraProperties.h"
#include "Platform/Camera/CameraStreamFormat.h"

namespace tarnwick {

class CameraExtensionProviderSource {
 public:
  virtual ~CameraExtensionProviderSource() = default;
  // False refuses the connection.
  virtual bool connectClient(const CameraExtensionClient& client) = 0;
  virtual void disconnectClient(const CameraExtensionClient& client) = 0;
  virtual CameraPropertySet availableProperties() const = 0;
  virtual CameraProperties providerProperties(CameraPropertySet requested) const = 0;
  virtual bool setProviderProperties(const CameraProperties& properties) = 0;
};

class CameraExtensionDeviceSource {
 public:
  virtual ~CameraExtensionDeviceSource() = default;
  virtual CameraPropertySet availableProperties() const = 0;
  virtual CameraProperties deviceProperties(CameraPropertySet requested) const = 0;
  virtual bool setDeviceProperties(const CameraProperties& properties) = 0;
};

class CameraExtensionStreamSource {
 public:
  virtual ~CameraExtensionStreamSource() = default;
  virtual std::vector<CameraStreamFormat> formats() const = 0;
  virtual CameraPropertySet availableProperties() const = 0;
  virtual CameraProperties streamProperties(CameraPropertySet requested) const = 0;
  virtual bool setStreamProperties(const CameraProperties& properties) = 0;
  // Asked before each client's start; false refuses that client.
  virtual bool authorizedToStartStream(const std::shared_ptr<const CameraExtensionClient>& client) = 0;
  // Called when the first client starts the stream and when the last one stops it.
  virtual bool startStream() = 0;
  virtual bool stopStream() = 0;
};

}  // namespace tarnwick
