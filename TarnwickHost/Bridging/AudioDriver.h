#pragma once
// Installs, updates and removes the audio plug-in and reports how far it is
// installed and loaded. On Linux the plug-in (its library and information
// file, the "bundle") is installed for the user, without privileges, in the
// folder the plug-in host (`tarnwick-audio-server`) loads it from, and the
// plug-in host is (re)started under the user's session supervisor through
// the extension requests; removing stops it and deletes the folder. The
// plug-in is loaded once the sound server lists "Speakers" and "Microphone".
// Main queue only; copying runs on a queue of its own.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/SerialQueue.h"
#include "Base/ThreadQueue.h"
#include "Platform/AudioDevices/AudioDevices.h"
#include "Platform/Extensions/ExtensionRequests.h"
#include "TarnwickHost/Control/Services/Bridging.h"

namespace tarnwick {

class AudioDriver final : public control::AudioInstallation {
 public:
  struct State {
    enum class Kind { failed, notInstalled, outdated, installing, removing, active, notLoaded };
    Kind kind = Kind::notInstalled;
    std::string reason;  // failed only
    static State of(Kind kind) { return {kind, {}}; }
    static State failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
    friend bool operator==(const State&, const State&) = default;
  };

  struct Locations {
    std::filesystem::path installed;               // the installed bundle folder
    std::optional<std::filesystem::path> bundled;  // the copy the application carries
    std::string executable = "TarnwickAudio.so";   // the plug-in inside a bundle
  };

  // The plug-in host as an extension, under this identifier.
  static constexpr std::string_view plugInHostIdentifier = "org.tarnwick.host.audio";
  // Checks of the sound server after an install or removal, this far apart.
  static constexpr int settleChecks = 30;
  static constexpr double settleInterval = 0.5;

  using LogLine = std::function<void(std::string_view)>;

  AudioDriver(SerialQueue& main, AudioDevices& devices, ExtensionRequests& plugInHost, Locations locations,
              LogLine logLine);
  ~AudioDriver() override;
  AudioDriver(const AudioDriver&) = delete;
  AudioDriver& operator=(const AudioDriver&) = delete;

  const State& state() const { return state_; }
  void refresh() override;
  void install();
  void remove();
  std::optional<std::string> setupHint() const override;
  // The state as the files and the sound server show it now.
  State currentState() const;

  using ObserverToken = std::shared_ptr<void>;
  [[nodiscard]] ObserverToken observe(std::function<void()> changed);

 private:
  class Request;
  void setState(State state);
  void run(State::Kind mode);
  void requestAnswered(std::optional<std::string> failure);
  void settle(int checksLeft);
  void finish(std::optional<std::string> failure);
  bool devicesPresent() const;

  SerialQueue& main_;
  AudioDevices& devices_;
  ExtensionRequests& plugInHost_;
  Locations locations_;
  LogLine logLine_;
  State state_ = State::of(State::Kind::notInstalled);
  State::Kind mode_ = State::Kind::notInstalled;  // installing or removing while a run is in progress
  std::shared_ptr<Request> request_;
  DelayedTask settling_;
  std::shared_ptr<AudioDriver*> self_ = std::make_shared<AudioDriver*>(this);
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
  std::unique_ptr<ThreadQueue> files_;  // last: destroyed first
};

}  // namespace tarnwick
