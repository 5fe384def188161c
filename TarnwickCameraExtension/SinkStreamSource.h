#pragma once
// The stream the host application writes its camera frames into. While it
// runs it keeps asking the runtime for the host's next queued sample and
// hands each one to the device: back to back while samples wait, every
// 5 ms while the queue is empty.
//
// Only the host application may start it (same user, the host's
// executable); a refused program's client is not recorded. Each start opens
// a new generation of the consume loop: an answer that arrives for an older
// generation still delivers its frame, but only the current generation asks
// again, so a quick stop and start never leaves two loops running.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Camera/CameraExtensionStream.h"
#include "TarnwickCameraExtension/CameraEnvironment.h"

namespace tarnwick {

class CameraDeviceSource;

class SinkStreamSource final : public CameraExtensionStreamSource,
                               public std::enable_shared_from_this<SinkStreamSource> {
 public:
  static constexpr Duration retryDelay = std::chrono::milliseconds(5);
  static constexpr std::uint32_t bufferQueueSize = 2;
  static constexpr std::uint32_t buffersRequiredForStartup = 1;

  SinkStreamSource(std::string streamID, CameraStreamFormat format, CameraDeviceSource& device,
                   const CameraEnvironment& environment);

  std::vector<CameraStreamFormat> formats() const override { return {format}; }
  CameraPropertySet availableProperties() const override;
  CameraProperties streamProperties(CameraPropertySet requested) const override;
  bool setStreamProperties(const CameraProperties&) override { return true; }
  bool authorizedToStartStream(const std::shared_ptr<const CameraExtensionClient>& client) override;
  bool startStream() override;
  bool stopStream() override;

  std::shared_ptr<CameraExtensionStream> stream;
  const CameraStreamFormat format;

 private:
  void consumeNext(std::uint64_t generation);
  void didConsume(std::uint64_t generation, ConsumeResult result);

  CameraDeviceSource& device_;  // owns this object
  SerialQueue& retries_;
  const Clock& hostClock_;
  LogSink& log_;
  const HostIdentity host_;

  std::mutex lock_;  // guards the three fields below; never held across a call out
  std::shared_ptr<const CameraExtensionClient> client_;
  bool isConsuming_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace tarnwick
