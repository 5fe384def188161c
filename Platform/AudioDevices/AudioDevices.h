#pragma once
// The sound devices as the host sees them: found by unique identifier, the
// desktop's default output and input, whether some program does IO on a
// device, and IO of our own on a device (reading what it captures, filling
// what it plays), driven from the sound system's real-time thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Base/SerialQueue.h"

namespace tarnwick {

using AudioDeviceID = std::uint32_t;  // never 0

// The desktop's default devices. On a sound server without a separate
// device for alerts, systemOutput is the same default as output.
enum class DefaultAudioDevice { output, systemOutput, input };

// Runs until destroyed; destruction waits for a running IO callback.
class AudioIO {
 public:
  virtual ~AudioIO() = default;
};

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;

  // Interleaved float samples, on the sound system's IO thread.
  using InputProc = std::function<void(const float* samples, std::size_t frames, std::uint32_t channels)>;
  using OutputProc = std::function<void(float* samples, std::size_t frames, std::uint32_t channels)>;
  // The running IO, or the sound system's status when it couldn't start.
  using IOResult = std::variant<std::unique_ptr<AudioIO>, std::int32_t>;

  virtual std::optional<AudioDeviceID> device(const std::string& uid) = 0;
  virtual std::optional<std::string> deviceUID(AudioDeviceID device) = 0;
  virtual std::optional<AudioDeviceID> defaultDevice(DefaultAudioDevice which) = 0;
  virtual bool setDefaultDevice(DefaultAudioDevice which, AudioDeviceID device) = 0;
  // Whether any program does IO on the device; none when it can't be read.
  virtual std::optional<bool> isRunningSomewhere(AudioDeviceID device) = 0;
  // Calls `changed` on `queue` whenever the device's running state may have
  // changed, until the returned token is dropped.
  [[nodiscard]] virtual std::shared_ptr<void> watchRunning(AudioDeviceID device, SerialQueue& queue,
                                                           std::function<void()> changed) = 0;
  // IO in buffers of about `bufferFrames` frames.
  virtual IOResult startInput(AudioDeviceID device, std::size_t bufferFrames, InputProc proc) = 0;
  virtual IOResult startOutput(AudioDeviceID device, std::size_t bufferFrames, OutputProc proc) = 0;
};

}  // namespace tarnwick
