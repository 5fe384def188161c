#pragma once
// Publishes a camera as a PipeWire video source node (media class
// "Video/Source", media role "Camera"), which applications open directly or
// through the desktop's camera portal, and V4L2-only programs through pw-v4l2.
//
// The node drives its own graph (a camera keeps its own rate rather than
// following the sound card's): each frame offered with send() wakes the
// PipeWire loop, which runs one graph cycle and writes the frame into the
// consumers' shared-memory buffers, converted into the one format they
// agreed on (BGRx, NV12, I420 or YUY2; see CameraOutputFormat.h). The
// hand-off is one slot holding the newest frame, so neither the caller nor a
// consumer that stopped reading ever waits for the other.
//
// Without a reachable server it retries every second; when the server goes
// away the node is rebuilt once the server is back.

#include <memory>

#include "Base/Clock.h"
#include "Platform/Camera/CameraSourcePublisher.h"

namespace tarnwick {

class PipeWireCameraSource final : public CameraSourcePublisher {
 public:
  static constexpr Duration retryInterval = std::chrono::seconds(1);

  // Starts the PipeWire loop thread; nothing is published before publish().
  PipeWireCameraSource();
  // Removes the node and stops the loop; no event is reported after it returns.
  ~PipeWireCameraSource() override;
  PipeWireCameraSource(const PipeWireCameraSource&) = delete;
  PipeWireCameraSource& operator=(const PipeWireCameraSource&) = delete;

  void publish(Camera camera, Events events) override;
  void send(const SampleBuffer& sample) override;

 private:
  struct Node;
  std::unique_ptr<Node> node_;
};

}  // namespace tarnwick
