#pragma once
// The sound devices of the desktop's sound server through libpulse
// (PulseAudio, or PipeWire's PulseAudio service). A device is a sink or a
// source found by its name (the plug-in's devices are named by their UIDs);
// its id is the sink's index + 1, or the source's index + 1 with the top bit
// set. The default output and system output are both the default sink (the
// server has no separate alert device); the default input is the default
// source. A device runs somewhere while a program's stream on it runs (the
// server reports it RUNNING). Our own IO is a record stream on a source or a
// playback stream on a sink, served on libpulse's thread.

#include <pulse/pulseaudio.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/AudioDevices/AudioDevices.h"

namespace tarnwick {

class PulseAudioDevices final : public AudioDevices {
 public:
  PulseAudioDevices();
  ~PulseAudioDevices() override;
  PulseAudioDevices(const PulseAudioDevices&) = delete;
  PulseAudioDevices& operator=(const PulseAudioDevices&) = delete;

  std::optional<AudioDeviceID> device(const std::string& uid) override;
  std::optional<std::string> deviceUID(AudioDeviceID device) override;
  std::optional<AudioDeviceID> defaultDevice(DefaultAudioDevice which) override;
  bool setDefaultDevice(DefaultAudioDevice which, AudioDeviceID device) override;
  std::optional<bool> isRunningSomewhere(AudioDeviceID device) override;
  std::shared_ptr<void> watchRunning(AudioDeviceID device, SerialQueue& queue, std::function<void()> changed) override;
  IOResult startInput(AudioDeviceID device, std::size_t bufferFrames, InputProc proc) override;
  IOResult startOutput(AudioDeviceID device, std::size_t bufferFrames, OutputProc proc) override;
  // Whether the server is PipeWire's PulseAudio service (its name says
  // "PipeWire"); false when it can't be reached.
  bool servedByPipeWire();

  struct DeviceInfo {
    std::string name;
    std::uint32_t channels = 0;
    bool running = false;
  };
  class Stream;

 private:
  struct Watch {
    AudioDeviceID device;
    std::shared_ptr<QueueAnchor> queue;
    std::function<void()> changed;
  };

  // With the loop locked: connects when not connected; false when the server can't be reached.
  bool connectLocked();
  std::optional<DeviceInfo> infoLocked(AudioDeviceID device);
  std::optional<AudioDeviceID> idByNameLocked(const std::string& name, bool source);
  void waitLocked(pa_operation* operation);
  void changed(pa_subscription_event_type_t type, std::uint32_t index);
  IOResult startStream(AudioDeviceID device, std::size_t bufferFrames, InputProc input, OutputProc output);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::mutex watchesLock_;
  std::vector<std::pair<std::weak_ptr<void>, Watch>> watches_;
};

}  // namespace tarnwick
