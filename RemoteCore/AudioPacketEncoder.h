#pragma once
// Turns interleaved 32-bit float audio at 48 kHz into audio packets: one
// 16-bit PCM packet per call, or Opus packets of 480 frames (10 ms) each,
// with a partial packet kept for the next call. One encoder carries one
// continuous stream; it is used by one caller at a time (the speakers' tap IO
// callback) and does not lock.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "RemoteCore/AudioPacket.h"

struct OpusEncoder;  // libopus

namespace tarnwick {

// Float samples to signed 16-bit: clamped to -1...1 (NaN and +inf count as 1,
// -inf as -1), scaled by 32,767 and rounded half away from zero, so -32,768
// never occurs. Writes `count` values; nothing for a null source.
void convertToPCM16(const float* samples, std::size_t count, std::int16_t* destination);

class AudioPacketEncoder {
 public:
  static constexpr std::int64_t sampleRate = 48'000;
  static constexpr std::int64_t framesPerPacket = 480;
  // Room for one encoded packet; a 10 ms Opus frame never exceeds 1,275 bytes.
  static constexpr std::size_t maximumOpusPacketBytes = 1'500;

  // `bitRate` in bits a second, used only for Opus. An Opus request that
  // cannot be set up yields a PCM16 encoder; format() tells which.
  AudioPacketEncoder(AudioFormat format, std::int64_t channels, std::int64_t bitRate);
  ~AudioPacketEncoder();
  AudioPacketEncoder(const AudioPacketEncoder&) = delete;
  AudioPacketEncoder& operator=(const AudioPacketEncoder&) = delete;

  AudioFormat format() const { return opus_ ? AudioFormat::opus : AudioFormat::pcm16; }
  std::int64_t channels() const { return channels_; }
  // Interleaved values received but not yet encoded (fewer than one packet).
  std::size_t pendingCount() const { return pending_.size(); }

  // `count` counts floats, interleaved frames of channels() samples. Returns
  // the packets that became complete, in order: exactly one for PCM16, zero
  // or more for Opus. 480 frames the codec rejects are lost, not retried.
  std::vector<AudioPacket> encode(const float* samples, std::size_t count);

 private:
  std::vector<AudioPacket> encodePCM16(const float* samples, std::size_t count) const;
  std::vector<AudioPacket> encodeOpus(const float* samples, std::size_t count);
  void encodeOpusPacket(const float* frames, std::vector<AudioPacket>& out);

  std::int64_t channels_;
  ::OpusEncoder* opus_ = nullptr;
  std::vector<float> pending_;               // capacity of one packet, reserved once
  std::vector<std::uint8_t> packetScratch_;  // maximumOpusPacketBytes
};

}  // namespace tarnwick
