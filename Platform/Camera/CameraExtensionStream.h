#pragma once
// A stream of a camera device: a source that programs read, or a sink that a
// program writes into. Created by the extension with its source; its
// outgoing operations go to the runtime serving the provider (they do
// nothing before the device is added to a provider).

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Camera/CameraExtensionRuntime.h"
#include "Platform/Camera/CameraExtensionSources.h"

namespace tarnwick {

enum class CameraStreamDirection : std::uint8_t { source = 0, sink = 1 };
enum class CameraStreamClockType : std::uint8_t { hostTime = 0 };

class CameraExtensionStream {
 public:
  CameraExtensionStream(std::string localizedName, std::string streamID, CameraStreamDirection direction,
                        CameraStreamClockType clockType, CameraExtensionStreamSource& source)
      : localizedName_(std::move(localizedName)),
        streamID_(std::move(streamID)),
        direction_(direction),
        clockType_(clockType),
        source_(source) {}

  const std::string& localizedName() const { return localizedName_; }
  const std::string& streamID() const { return streamID_; }
  CameraStreamDirection direction() const { return direction_; }
  CameraStreamClockType clockType() const { return clockType_; }
  CameraExtensionStreamSource& source() const { return source_; }

  void sendSampleBuffer(const SampleBuffer& sample, std::uint32_t discontinuity, std::uint64_t hostTimeInNanoseconds) {
    if (runtime_) runtime_->send(*this, sample, discontinuity, hostTimeInNanoseconds);
  }
  // Without a runtime the completion answers at once with no sample.
  void consumeSampleBuffer(const CameraExtensionClient& client, ConsumeCompletion completion) {
    if (runtime_)
      runtime_->consume(*this, client, std::move(completion));
    else
      completion(unavailableResult());
  }
  void notifyScheduledOutputChanged(ScheduledOutput output) {
    if (runtime_) runtime_->notifyScheduledOutputChanged(*this, output);
  }

 private:
  friend class CameraExtensionDevice;
  std::string localizedName_;
  std::string streamID_;
  CameraStreamDirection direction_;
  CameraStreamClockType clockType_;
  CameraExtensionStreamSource& source_;
  // Set once, while the provider is assembled and before its service starts.
  CameraExtensionRuntime* runtime_ = nullptr;
};

}  // namespace tarnwick
