#pragma once
// What host control calls on the sound and camera bridging and on the
// update delegate. The concrete classes (TarnwickHost/Bridging and the
// interface's updates) implement these.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "RemoteCore/HostFeatures.h"
#include "RemoteCore/VideoPacket.h"

namespace tarnwick {
class MessageChannel;
class AudioJitterBuffer;
}  // namespace tarnwick

namespace tarnwick::control {

// The process-wide camera feed. handle, cameraStopped, reset, channel and
// setChannel are called with lock() held; accept takes it itself.
class CameraFeed {
 public:
  virtual ~CameraFeed() = default;

  virtual std::mutex& lock() = 0;
  // The session whose camera video is accepted.
  virtual std::shared_ptr<MessageChannel> channel() const = 0;
  virtual void setChannel(std::shared_ptr<MessageChannel> channel) = 0;
  // Whether frames are being delivered to applications (the sink is open).
  virtual bool hasCamera() const = 0;

  virtual void accept(std::shared_ptr<MessageChannel> channel) = 0;
  virtual void handle(const VideoPacket& packet, const std::shared_ptr<MessageChannel>& channel) = 0;
  virtual void cameraStopped(const std::shared_ptr<MessageChannel>& channel) = 0;
  virtual void reset() = 0;
};

// The process-wide bridge between the audio plug-in's devices and one
// session. Each call returns at once; the work runs on its own queue.
class MacAudio {
 public:
  virtual ~MacAudio() = default;

  virtual void start(std::shared_ptr<MessageChannel> channel, HostFeatures features) = 0;
  virtual void stop(const std::shared_ptr<MessageChannel>& channel) = 0;
  virtual void settingsChanged() = 0;
  // Where the device's microphone packets go (pushed outside any lock).
  virtual AudioJitterBuffer& microphone() = 0;
  // Whether the device's microphone packets are wanted now: this session's
  // channel is attached with the microphone feature and a program records.
  virtual bool wantsMicrophone(const std::shared_ptr<MessageChannel>& channel) = 0;
};

// The machine's default audio devices. The sound routes are the default
// output and system output, the microphone route the default input.
enum class AudioRoutes { sound, microphone };

class AudioRouting {
 public:
  virtual ~AudioRouting() = default;
  // switchToOurs false: gives back each default device that a session
  // replaced and that is still the plug-in's (restored at start-up, after a
  // session and at quit).
  virtual void apply(AudioRoutes routes, bool switchToOurs) = 0;
};

// The audio plug-in's installation state (main queue).
class AudioDriver {
 public:
  virtual ~AudioDriver() = default;
  virtual void refresh() = 0;
  // The text for the device's list of things to set up on the Mac, if any.
  virtual std::optional<std::string> setupHint() const = 0;
};

// The camera extension's activation state (main queue).
class CameraExtension {
 public:
  virtual ~CameraExtension() = default;
  virtual void activate() = 0;
  virtual void deactivate() = 0;
  virtual std::optional<std::string> setupHint() const = 0;
};

// The update delegate: installs a downloaded update only when no session streams.
class Updates {
 public:
  virtual ~Updates() = default;
  virtual void setIsStreaming(std::function<bool()> isStreaming) = 0;
};

}  // namespace tarnwick::control
