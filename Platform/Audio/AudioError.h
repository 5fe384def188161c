#pragma once
// Why hosting the audio plug-in or publishing its devices failed. Thrown as
// Failure<AudioError>; the description is a sentence naming what failed.

#include <string>

namespace tarnwick::audio {

struct AudioError {
  enum class Code {
    plugIn,       // the plug-in cannot be read, loaded or asked for its driver
    soundServer,  // the sound server cannot be reached or refused a device
    system,       // a system call failed
  };
  Code code = Code::system;
  std::string sentence;

  static AudioError plugIn(std::string sentence) { return {Code::plugIn, std::move(sentence)}; }
  static AudioError soundServer(std::string sentence) { return {Code::soundServer, std::move(sentence)}; }
  static AudioError system(std::string sentence) { return {Code::system, std::move(sentence)}; }

  std::string description() const { return sentence; }
  friend bool operator==(const AudioError&, const AudioError&) = default;
};

}  // namespace tarnwick::audio
