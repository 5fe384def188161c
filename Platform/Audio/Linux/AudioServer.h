#pragma once
// The audio server that hosts the plug-in on Linux: it loads the plug-in,
// publishes its devices in the desktop's sound server, and runs the
// plug-in's IO cycles on a real-time thread, moving sound between the
// sound server's FIFOs and the plug-in.
//
// A device runs (StartIO) while some application's stream on its sink or
// source runs; every cycle of ioBufferFrames frames, the thread hands each
// running output device what the sound server played into its FIFO
// (WriteMix at the cycle's sample time) and then gives each running input
// device's FIFO what the plug-in reads one cycle behind (ReadInput).

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/LogSink.h"
#include "Platform/Audio/AudioPlugInHost.h"
#include "Platform/Audio/Linux/PulseDevicePublisher.h"
#include "Platform/Audio/PlugInStorage.h"

namespace tarnwick::audio {

class AudioServer {
 public:
  // The IO buffer size of every device: 10 ms at 48 kHz, one audio packet.
  static constexpr uint32_t ioBufferFrames = 480;

  struct Options {
    std::string plugInPath;
    std::string storagePath;    // empty: nothing persists
    std::string runtimeFolder;  // where the FIFOs live; must exist and be private
    LogSink* log = nullptr;     // devices starting and stopping, the plug-in's status
  };

  explicit AudioServer(const Options& options);  // throws Failure<AudioError>
  ~AudioServer();
  AudioServer(const AudioServer&) = delete;
  AudioServer& operator=(const AudioServer&) = delete;

  const std::vector<AudioDeviceDescription>& devices() const { return descriptions_; }
  // False once the sound server went away, with the published devices.
  bool connected() const { return publisher_.connected(); }

 private:
  struct DeviceIO;

  void log(const std::string& line);
  void runningChanged(size_t index, bool running);
  void ioThread();
  void cycle(double sampleTime, uint64_t cycleNumber);

  LogSink* const log_;
  PlugInStorage storage_;
  std::unique_ptr<AudioPlugInHost> host_;
  std::vector<AudioDeviceDescription> descriptions_;
  std::vector<std::unique_ptr<DeviceIO>> io_;
  PulseDevicePublisher publisher_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tarnwick::audio
