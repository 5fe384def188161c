#pragma once
// What host control asks of the sound and camera bridging and of the update
// delegate. The concrete classes (TarnwickHost/Bridging, TarnwickHost/Updates)
// implement these narrow views; host control and its tests see only them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "RemoteCore/HostFeatures.h"
#include "RemoteCore/VideoPacket.h"

namespace tarnwick {
class MessageChannel;
class AudioJitterBuffer;
}  // namespace tarnwick

namespace tarnwick::control {

// The process-wide camera feed as sessions and the controller drive it. Each
// call takes the feed's lock itself.
class CameraBridge {
 public:
  virtual ~CameraBridge() = default;

  // Makes `channel` the session whose camera video is accepted.
  virtual void accept(std::shared_ptr<MessageChannel> channel) = 0;
  // One camera packet, or the camera's end, from the session of `channel`.
  virtual void receiveCamera(const VideoPacket& packet, const std::shared_ptr<MessageChannel>& channel) = 0;
  virtual void receiveCameraStop(const std::shared_ptr<MessageChannel>& channel) = 0;
  // The session of `channel` ends: if it is the accepted one, stop accepting.
  virtual void endSession(const std::shared_ptr<MessageChannel>& channel) = 0;
  // Closes the camera ("sharesCamera" off); true when one was open.
  virtual bool switchOff() = 0;
};

// The process-wide bridge between the audio plug-in's devices and one
// session. Each call returns at once; the work runs on its own queue.
class SoundBridge {
 public:
  virtual ~SoundBridge() = default;

  virtual void start(std::shared_ptr<MessageChannel> channel, HostFeatures features) = 0;
  virtual void stop(const std::shared_ptr<MessageChannel>& channel) = 0;
  virtual void settingsChanged() = 0;
  // Where the device's microphone packets go (pushed outside any lock).
  virtual AudioJitterBuffer& microphone() = 0;
  // Whether the device's microphone packets are wanted now: this session's
  // channel is attached with the microphone feature and a program records.
  virtual bool wantsMicrophone(const std::shared_ptr<MessageChannel>& channel) const = 0;
};

// The machine's default audio devices. The sound routes are the default
// output and system output, the microphone route the default input.
enum class AudioRoutes { sound, microphone };

class DefaultDevices {
 public:
  virtual ~DefaultDevices() = default;
  // switchToOurs false: gives back each default device that a session
  // replaced and that is still the plug-in's (restored at start-up, after a
  // session and at quit).
  virtual void apply(AudioRoutes routes, bool switchToOurs) = 0;
};

// The audio plug-in's installation state (main queue).
class AudioInstallation {
 public:
  virtual ~AudioInstallation() = default;
  virtual void refresh() = 0;
  // The text for the device's list of things to set up on the Mac, if any.
  virtual std::optional<std::string> setupHint() const = 0;
};

// The camera extension's activation state (main queue).
class CameraActivation {
 public:
  virtual ~CameraActivation() = default;
  virtual void activate() = 0;
  virtual void deactivate() = 0;
  virtual std::optional<std::string> setupHint() const = 0;
};

// The update delegate: installs a downloaded update only when no session streams.
class UpdateGate {
 public:
  virtual ~UpdateGate() = default;
  virtual void setIsStreaming(std::function<bool()> isStreaming) = 0;
};

}  // namespace tarnwick::control
