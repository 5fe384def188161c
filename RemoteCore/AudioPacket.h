#pragma once
// One packet of sound: 16-bit PCM frames or one Opus packet.

#include <cstdint>

#include "Base/ByteBuffer.h"

namespace tarnwick {

enum class AudioFormat : std::uint8_t {
  pcm16 = 0,  // interleaved signed 16-bit samples, little-endian
  opus = 1,   // one Opus packet
};

struct AudioPacket {
  AudioFormat format = AudioFormat::pcm16;
  std::int64_t sampleRate = 0;  // frames a second
  std::int64_t channels = 0;    // interleaved channels, 1 or more
  ByteBuffer samples;

  // PCM frames in `samples` (a partial frame at the end does not count);
  // 0 for Opus and for a packet without channels.
  std::int64_t frameCount() const {
    if (format != AudioFormat::pcm16 || channels < 1) return 0;
    return static_cast<std::int64_t>(samples.size() / (static_cast<std::uint64_t>(channels) * 2));
  }

  friend bool operator==(const AudioPacket&, const AudioPacket&) = default;
};

}  // namespace tarnwick
