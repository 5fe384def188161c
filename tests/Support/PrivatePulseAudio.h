#pragma once
// A private sound server speaking the PulseAudio protocol, for one test
// program: a user-mode PulseAudio, or PipeWire with WirePlumber and
// pipewire-pulse (what most current desktops run). Either has its own
// runtime, state and configuration folders, the native protocol on a socket
// of its own, and no sound hardware. The constructor points this process's
// environment (PULSE_SERVER and the XDG and PulseAudio folders) at it, so
// libpulse and child programs (pacat, parec, pactl, the audio plug-in host)
// all talk to it.

#include <memory>
#include <string>
#include <vector>

#include "tests/Support/ChildProcess.h"

namespace tarnwick::testing {

class PrivatePipeWire;

class PrivatePulseAudio {
 public:
  enum class Server { pulseAudio, pipeWire };
  explicit PrivatePulseAudio(Server server = Server::pulseAudio);
  ~PrivatePulseAudio();
  PrivatePulseAudio(const PrivatePulseAudio&) = delete;
  PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

  // Stops the server and starts it again on the same socket, as after a
  // crash or an update of the sound server (a user-mode PulseAudio only).
  void restart();
  // Runs a client tool (pactl, pacat, …) to its end; its exit status, or -1.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr);
  const std::string& folder() const { return folder_->path(); }
  std::string logFile() const { return folder_->path() + "/pulseaudio.log"; }

 private:
  std::unique_ptr<TemporaryFolder> folder_;
  std::unique_ptr<PrivatePipeWire> pipeWire_;
  ChildProcess server_;
  void startPulseAudio();
  void waitUntilItAnswers();
};

}  // namespace tarnwick::testing
