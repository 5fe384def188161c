#pragma once
// A private user-mode PulseAudio for one test program: its own runtime,
// state and configuration folders, the native protocol on a socket of its
// own, and no modules but what the test loads (no sound hardware). The
// constructor points this process's environment (PULSE_SERVER and the XDG
// and PulseAudio folders) at it, so libpulse and child programs (pacat,
// parec, pactl, the audio plug-in host) all talk to it.

#include <memory>
#include <string>
#include <vector>

#include "tests/Support/ChildProcess.h"

namespace tarnwick::testing {

class PrivatePulseAudio {
 public:
  PrivatePulseAudio();
  ~PrivatePulseAudio();
  PrivatePulseAudio(const PrivatePulseAudio&) = delete;
  PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

  // Runs a client tool (pactl, pacat, …) to its end; its exit status, or -1.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr);
  const std::string& folder() const { return folder_->path(); }
  std::string logFile() const { return folder_->path() + "/pulseaudio.log"; }

 private:
  std::unique_ptr<TemporaryFolder> folder_;
  ChildProcess server_;
};

}  // namespace tarnwick::testing
