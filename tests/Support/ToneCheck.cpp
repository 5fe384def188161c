// A test tone and what of it arrived at the device.
#include "tests/Support/ToneCheck.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <numbers>
#include <span>

#include "RemoteCore/OpusDecoder.h"
#include "tests/Support/PairedClient.h"
#include "tests/Support/RunningHost.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The peak of 0.5 gives an RMS level near 0.35, well above the 0.1 playToneAndListen asks for.
// Four seconds make 192000 frames, each value stored once per channel.
void writeTone(const fs::path& path, double frequency, double seconds) {
  std::vector<float> samples;
  for (std::size_t f = 0; f < std::size_t(seconds * 48000); ++f) {
    const float value = float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(f) / 48000));
    samples.push_back(value);
    samples.push_back(value);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), long(samples.size() * 4));
}

std::vector<float> soundOf(const std::vector<AudioPacket>& packets) {
  std::vector<float> mono;
  std::unique_ptr<OpusDecoder> opus;
  for (const auto& packet : packets) {
    if (packet.channels < 1) continue;
    const auto channels = static_cast<std::size_t>(packet.channels);
    if (packet.format == AudioFormat::pcm16) {
      const auto& s = packet.samples;
      // i counts bytes and steps one frame: 4 bytes for stereo, the first two being channel 0, low
      // byte first. Bytes 0x00 0x40 make 16384, which becomes 0.5.
      for (std::size_t i = 0; i + 1 < s.size(); i += 2 * channels)
        mono.push_back(float(std::int16_t(s.data()[i] | s.data()[i + 1] << 8)) / 32768.0f);
    } else {
      // Opus decoding carries state from packet to packet, so one decoder serves them all until
      // the channel count changes. A packet that fails to decode adds no samples.
      if (!opus || opus->channels() != packet.channels) opus = OpusDecoder::create(packet.channels);
      if (!opus) continue;
      const auto decoded = opus->decode(std::span(packet.samples.data(), packet.samples.size()));
      if (!decoded) continue;
      for (std::size_t i = 0; i < decoded->size(); i += channels) mono.push_back((*decoded)[i]);
    }
  }
  return mono;
}

double frequencyOf(const std::vector<float>& mono, double& level) {
  std::size_t best = 0;
  double bestEnergy = 0;
  // The one-second window moves in steps of a tenth of a second. With under 48000 samples the loop
  // never runs, so level and the result are both 0.
  for (std::size_t start = 0; start + 48000 <= mono.size(); start += 4800) {
    double energy = 0;
    for (std::size_t i = start; i < start + 48000; ++i) energy += double(mono[i]) * mono[i];
    if (energy > bestEnergy) bestEnergy = energy, best = start;
  }
  level = std::sqrt(bestEnergy / 48000);
  if (mono.size() < 48000) return 0;
  std::size_t crossings = 0;
  // A tone crosses zero twice per cycle, so 2000 sign changes in this second give 1000 Hz.
  for (std::size_t i = best + 1; i < best + 48000; ++i) crossings += (mono[i - 1] < 0) != (mono[i] < 0);
  return double(crossings) / 2;
}

std::string playToneAndListen(RunningHost& host, PairedClient& client, const std::function<void()>& afterPlaying) {
  client.clearReceived();
  const fs::path tone = host.home() / "tone.raw";
  writeTone(tone, 1000, 4);
  // The shell is there for the input redirection; device and file arrive as $1 and $2, so the path
  // needs no escaping.
  const int played =
      host.runSoundTool({"sh", "-c", "pacat -p -d \"$1\" --raw --format=float32le --rate=48000 --channels=2 < \"$2\"",
                         "sh", "org.tarnwick.audio.speakers", tone.string()});
  if (played != 0) return "pacat ended with " + std::to_string(played);
  if (afterPlaying) afterPlaying();
  double level = 0, pitch = 0;
  std::size_t arrived = 0;
  // Each check decodes everything received so far again, as soundOf starts with a fresh decoder. A
  // pitch from 980 to 1020 Hz passes.
  const bool heard = waitUntil(
      [&] {
        const std::vector<float> mono = soundOf(client.received().audio);
        arrived = mono.size();
        pitch = frequencyOf(mono, level);
        return level > 0.1 && std::abs(pitch - 1000) <= 20;
      },
      10s);
  if (heard) return {};
  return std::to_string(arrived) + " samples arrived; their loudest second has level " + std::to_string(level) +
         " and pitch " + std::to_string(pitch);
}

}  // namespace tarnwick::testing
