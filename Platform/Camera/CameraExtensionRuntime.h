#pragma once
// The service that publishes a camera extension's provider to other
// programs. The provider, device and stream objects forward their outgoing
// operations here; the composition root chooses the backend (the socket
// service, or the in-process fake in tests).

#include <cstdint>
#include <memory>
#include <optional>

#include "Base/UniqueFunction.h"
#include "Platform/Camera/CameraError.h"
#include "Platform/Camera/CameraExtensionClient.h"
#include "Platform/Camera/SampleBuffer.h"

namespace tarnwick {

class CameraExtensionProvider;
class CameraExtensionStream;

// The answer to one consume request of a sink stream.
struct ConsumeResult {
  std::optional<SampleBuffer> sampleBuffer;  // none when nothing was queued or the request failed
  std::uint64_t sequenceNumber = 0;
  std::uint32_t discontinuity = 0;
  bool hasMoreSampleBuffers = false;
  std::optional<CameraError> error;
};
// The answer when the client can't be asked.
inline ConsumeResult unavailableResult() {
  ConsumeResult result;
  result.error = CameraError{CameraError::Code::unavailable, {}};
  return result;
}
using ConsumeCompletion = UniqueFunction<void(ConsumeResult)>;

class CameraExtensionRuntime {
 public:
  virtual ~CameraExtensionRuntime() = default;

  // Publishes the provider with its devices and streams as they are now.
  // Throws Failure<CameraError> when the service can't start.
  virtual void startService(std::shared_ptr<CameraExtensionProvider> provider) = 0;
  // Delivers a sample to every client that started the (source) stream.
  virtual void send(const CameraExtensionStream& stream, const SampleBuffer& sample, std::uint32_t discontinuity,
                    std::uint64_t hostTimeInNanoseconds) = 0;
  // Asks the client for the next sample it queued on the (sink) stream. The
  // completion runs once, on a runtime thread, possibly before this returns
  // when the client is already gone.
  virtual void consume(const CameraExtensionStream& stream, const CameraExtensionClient& client,
                       ConsumeCompletion completion) = 0;
  virtual void notifyScheduledOutputChanged(const CameraExtensionStream& stream, ScheduledOutput output) = 0;
};

}  // namespace tarnwick
