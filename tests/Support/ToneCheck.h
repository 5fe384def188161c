#pragma once
// A test tone played into the host's sound and what of it arrived at the
// device: writing a tone, turning the device's audio packets (PCM or Opus)
// back into samples, and measuring the pitch of their loudest second.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RemoteCore/AudioPacket.h"

namespace tarnwick::testing {

// A 48 kHz float32 stereo tone.
void writeTone(const std::filesystem::path& path, double frequency, double seconds);
// Channel 0 of the packets as floats, whichever format they came in.
std::vector<float> soundOf(const std::vector<AudioPacket>& packets);
// Frequency from zero crossings over the loudest second, where the tone is,
// and that second's level (RMS).
double frequencyOf(const std::vector<float>& mono, double& level);

class PairedClient;
class RunningHost;

// Plays four seconds of a 1 kHz tone into the host's "Speakers" (of which one
// clean second must arrive: under load the sound path may drop some of it,
// which is not what this checks), calls `afterPlaying`, and waits up to ten
// seconds for that second at the connected client. Empty when it arrived,
// else what went wrong.
std::string playToneAndListen(RunningHost& host, PairedClient& client, const std::function<void()>& afterPlaying = {});

}  // namespace tarnwick::testing
