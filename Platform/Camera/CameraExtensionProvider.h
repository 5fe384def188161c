#pragma once
// The root object of a camera extension: its source, its devices, and the
// runtime that serves them. Devices and streams are assembled before the
// service starts and stay for the life of the process.

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Camera/CameraExtensionDevice.h"

namespace tarnwick {

class CameraExtensionProvider {
 public:
  CameraExtensionProvider(CameraExtensionProviderSource& source, CameraExtensionRuntime& runtime)
      : source_(source), runtime_(runtime) {}

  CameraExtensionProviderSource& source() const { return source_; }
  CameraExtensionRuntime& runtime() const { return runtime_; }
  const std::vector<std::shared_ptr<CameraExtensionDevice>>& devices() const { return devices_; }

  // Fails when a device with the same identifier was added before.
  std::optional<CameraError> addDevice(std::shared_ptr<CameraExtensionDevice> device) {
    for (const auto& existing : devices_)
      if (existing->deviceID() == device->deviceID())
        return CameraError{CameraError::Code::duplicateObject, device->deviceID()};
    device->attach(runtime_);
    devices_.push_back(std::move(device));
    return std::nullopt;
  }

  // Publishes the provider through its runtime. Throws Failure<CameraError>.
  static void startService(const std::shared_ptr<CameraExtensionProvider>& provider) {
    provider->runtime_.startService(provider);
  }

 private:
  CameraExtensionProviderSource& source_;
  CameraExtensionRuntime& runtime_;
  std::vector<std::shared_ptr<CameraExtensionDevice>> devices_;
};

}  // namespace tarnwick
