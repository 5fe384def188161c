#pragma once
// The host's sound devices on Linux: every device the desktop's sound
// server lists, through libpulse (PulseAudioDevices); and where that server
// is PipeWire, the internal nodes it does not list (the audio plug-in's tap
// and feed), found by name and opened natively (PipeWireInternalNodes). A
// device of the second kind has the id bit internalBit; it is never a
// default.

#include <memory>
#include <mutex>

#include "Platform/AudioDevices/AudioDevices.h"
#include "Platform/AudioDevices/Linux/PipeWireInternalNodes.h"
#include "Platform/AudioDevices/Linux/PulseAudioDevices.h"

namespace tarnwick {

class LinuxAudioDevices final : public AudioDevices {
 public:
  // Clear in every id PulseAudioDevices gives (an index + 1, below 2^30).
  static constexpr AudioDeviceID internalBit = 0x40000000u;

  std::optional<AudioDeviceID> device(const std::string& uid) override;
  std::optional<std::string> deviceUID(AudioDeviceID device) override;
  std::optional<AudioDeviceID> defaultDevice(DefaultAudioDevice which) override;
  bool setDefaultDevice(DefaultAudioDevice which, AudioDeviceID device) override;
  std::optional<bool> isRunningSomewhere(AudioDeviceID device) override;
  std::shared_ptr<void> watchRunning(AudioDeviceID device, SerialQueue& queue, std::function<void()> changed) override;
  IOResult startInput(AudioDeviceID device, std::size_t bufferFrames, InputProc proc) override;
  IOResult startOutput(AudioDeviceID device, std::size_t bufferFrames, OutputProc proc) override;

 private:
  // Made the first time PipeWire serves a lookup that libpulse could not.
  PipeWireInternalNodes* internalNodes(bool make);

  PulseAudioDevices pulse_;
  std::mutex internalLock_;
  std::unique_ptr<PipeWireInternalNodes> internal_;
};

}  // namespace tarnwick
