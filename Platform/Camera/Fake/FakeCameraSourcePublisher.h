#pragma once
// A camera source publisher for tests: it records what it was asked to
// publish and every frame offered, and lets the test play its events.

#include <optional>
#include <vector>

#include "Platform/Camera/CameraSourcePublisher.h"

namespace tarnwick {

class FakeCameraSourcePublisher final : public CameraSourcePublisher {
 public:
  void publish(Camera published, Events handlers) override {
    camera = std::move(published);
    events = std::move(handlers);
  }
  void send(const SampleBuffer& sample) override { sent.push_back(sample); }

  std::optional<Camera> camera;
  Events events;
  std::vector<SampleBuffer> sent;
};

}  // namespace tarnwick
