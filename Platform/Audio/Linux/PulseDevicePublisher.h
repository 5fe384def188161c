#pragma once
// Publishes devices as real devices of the desktop's sound server through
// libpulse (PulseAudio, or PipeWire's PulseAudio service): each output device
// becomes a pipe sink and each input device a pipe source, named by the
// device's UID and described by its name. The audio server reads what
// applications play from the sink's FIFO and writes what they record into
// the source's FIFO.
//
// It also watches the sinks and sources: one counts as running while some
// application's stream on it is running (the sound server reports it in the
// RUNNING state), which is when the audio server runs IO on the device.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::audio {

class PulseDevicePublisher {
 public:
  struct Device {
    std::string name;         // the sink or source name: the device UID
    std::string description;  // the device name
    bool isSource = false;    // applications record from it
    // Whether the sound server may fall back to it as its default sink or
    // source. Those that may are ranked as sound devices; the others keep
    // the lowest rank, so a tap or feed is never picked on its own.
    bool canBeDefault = false;
    uint32_t channels = 0;
    uint32_t rate = 48000;
    std::string fifo;  // created by the sound server
  };
  // Called on the libpulse thread with the index into the published devices.
  using RunningChanged = std::function<void(size_t device, bool running)>;

  explicit PulseDevicePublisher(RunningChanged runningChanged);
  ~PulseDevicePublisher();
  PulseDevicePublisher(const PulseDevicePublisher&) = delete;
  PulseDevicePublisher& operator=(const PulseDevicePublisher&) = delete;

  // Connects to the sound server (the default one, or $PULSE_SERVER),
  // replaces sinks or sources that an earlier run left under the same names,
  // and loads one module per device. Throws Failure<AudioError>.
  void publish(const std::vector<Device>& devices);
  // Unloads the modules and disconnects; also done by the destructor.
  void withdraw();
  // False once the connection to the sound server failed or ended (the
  // server stopped or restarted): the devices are gone with it. Any thread.
  bool connected() const { return context_ && !lost_; }

  // A description as the module arguments can carry it: quotes and
  // backslashes, which would end or escape the quoted argument, are dropped.
  static std::string safeDescription(const std::string& description);
  // Whether a name can be a sink or source name (letters, digits, '.', '-', '_').
  static bool safeName(const std::string& name);

 private:
  struct Published {
    Device device;
    uint32_t module = PA_INVALID_INDEX;
    bool running = false;
  };

  void connect();
  void wait(pa_operation* operation);
  void unloadOwnerOf(const Device& device);
  uint32_t load(const Device& device);
  void refreshStates();  // on the libpulse thread
  void stateOf(size_t index, bool running);

  RunningChanged runningChanged_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> lost_{false};
  std::vector<Published> published_;  // fixed after publish; states change on the libpulse thread
};

}  // namespace tarnwick::audio
