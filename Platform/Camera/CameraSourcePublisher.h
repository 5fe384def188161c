#pragma once
// Publishes a camera's source stream to the desktop's own media framework,
// where applications that know nothing of the camera runtime find it as they
// find any camera. The camera's frame timing stays with the caller: it
// offers each frame with send(), and the publisher passes it on to whoever
// reads at that moment.
//
// send() never blocks: the publisher holds only the newest frame, and a
// frame not yet taken when the next one comes is replaced.

#include <functional>
#include <string>

#include "Platform/Camera/CameraStreamFormat.h"
#include "Platform/Camera/SampleBuffer.h"

namespace tarnwick {

class CameraSourcePublisher {
 public:
  struct Camera {
    std::string name;    // shown to users, and what applications look the camera up by
    std::string serial;  // the device's fixed identifier
    CameraStreamFormat format;
  };
  // Called on the publisher's own thread; a handler must return quickly and
  // must not call back into the publisher.
  struct Events {
    // True when the first consumer starts reading, false when the last one stops.
    std::function<void(bool reading)> readingChanged;
    // Whether applications can see the camera: reported after the first
    // attempt and then on every change (the server went away or came back).
    std::function<void(bool published)> publishedChanged;
  };

  virtual ~CameraSourcePublisher() = default;

  // Starts publishing, once; keeps trying while no server is reachable.
  virtual void publish(Camera camera, Events events) = 0;
  // Offers the next frame to the consumers reading now. Safe from any thread.
  virtual void send(const SampleBuffer& sample) = 0;
};

}  // namespace tarnwick
