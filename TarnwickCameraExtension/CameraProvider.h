#pragma once
// The camera extension's provider and its one device. The device source
// owns the two streams (source first, sink second: the host opens the
// second stream as the sink) and the pacing timer, which republishes the
// newest sink frame on the source stream 30 times a second while it is less
// than a second old, and the placeholder picture otherwise.
//
// Everything about frames (the timer, the latest frame and its time, the
// placeholder) lives on the "TarnwickCamera.frames" queue; the start, stop
// and hand-over requests hop onto it, so no lock guards them.

#include <memory>
#include <optional>

#include "Platform/Camera/CameraExtensionProvider.h"
#include "Platform/Camera/CameraSourcePublisher.h"
#include "TarnwickCameraExtension/CameraEnvironment.h"
#include "TarnwickCameraExtension/SinkStreamSource.h"
#include "TarnwickCameraExtension/SourceStreamSource.h"

namespace tarnwick {

class CameraDeviceSource final : public CameraExtensionDeviceSource,
                                 public std::enable_shared_from_this<CameraDeviceSource> {
 public:
  static constexpr Duration freshness = std::chrono::seconds(1);

  explicit CameraDeviceSource(CameraEnvironment environment);

  CameraPropertySet availableProperties() const override;
  CameraProperties deviceProperties(CameraPropertySet requested) const override;
  bool setDeviceProperties(const CameraProperties&) override { return true; }

  // From the source stream; both return at once.
  void startSendingFrames();
  void stopSendingFrames();
  // From the sink stream: the newest frame from the host.
  void takeFrame(const SampleBuffer& sample);

  // Publishes the source stream through `publisher` as well: it carries the
  // same frames, and while it has readers the timer runs as it does for the
  // source stream's own. Called once, before the service starts; the
  // publisher must outlive the frames queue's tasks.
  void publishSource(CameraSourcePublisher& publisher);

  std::shared_ptr<CameraExtensionDevice> device;
  std::shared_ptr<SourceStreamSource> sourceStream;
  std::shared_ptr<SinkStreamSource> sinkStream;

 private:
  struct Timer {
    std::uint64_t id;
    TimePoint start;
    std::uint64_t ticks;  // deadlines passed since start
    DelayedTask next;
  };
  void startTimer();
  void stopTimer();
  void scheduleTick();
  void timerFired(std::uint64_t id);
  void tick();
  void publisherReadingChanged(bool reading);

  CameraEnvironment environment_;
  SerialQueue& queue_;
  // On queue_ only.
  std::optional<Timer> timer_;
  std::uint64_t nextTimerID_ = 1;
  std::optional<SharedImage> latestFrame_;
  TimePoint latestFrameTime_;
  std::optional<std::optional<SharedImage>> placeholder_;  // outer: drawn yet; inner: the outcome
  // Who reads the frames: the source stream's clients, the publisher's consumers.
  bool sourceReading_ = false;
  bool publisherReading_ = false;
  CameraSourcePublisher* publisher_ = nullptr;  // set before the service starts
};

class CameraProviderSource final : public CameraExtensionProviderSource {
 public:
  static constexpr const char* manufacturer = "Tarnwick";

  // Assembles the provider, its device and streams; stops the program when
  // the runtime won't take them.
  CameraProviderSource(CameraExtensionRuntime& runtime, CameraEnvironment environment);

  bool connectClient(const CameraExtensionClient&) override { return true; }
  void disconnectClient(const CameraExtensionClient&) override {}
  CameraPropertySet availableProperties() const override { return CameraPropertySet::providerManufacturer; }
  CameraProperties providerProperties(CameraPropertySet requested) const override;
  bool setProviderProperties(const CameraProperties&) override { return true; }

  std::shared_ptr<CameraExtensionProvider> provider;
  std::shared_ptr<CameraDeviceSource> deviceSource;
};

}  // namespace tarnwick
