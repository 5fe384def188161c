#pragma once
// The stream that programs read. Its start and stop drive the device's
// pacing timer; every program may read it.

#include <memory>
#include <string>

#include "Platform/Camera/CameraExtensionStream.h"

namespace tarnwick {

class CameraDeviceSource;

class SourceStreamSource final : public CameraExtensionStreamSource {
 public:
  SourceStreamSource(std::string streamID, CameraStreamFormat format, CameraDeviceSource& device,
                     const std::string& cameraName);

  std::vector<CameraStreamFormat> formats() const override { return {format}; }
  CameraPropertySet availableProperties() const override;
  CameraProperties streamProperties(CameraPropertySet requested) const override;
  bool setStreamProperties(const CameraProperties&) override { return true; }
  bool authorizedToStartStream(const std::shared_ptr<const CameraExtensionClient>&) override { return true; }
  bool startStream() override;
  bool stopStream() override;

  std::shared_ptr<CameraExtensionStream> stream;
  const CameraStreamFormat format;

 private:
  CameraDeviceSource& device_;  // owns this object
};

}  // namespace tarnwick
