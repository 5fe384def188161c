// Pushes arbitrary audio packets (PCM16 or Opus, any channel count) into the
// host's microphone jitter buffer and reads from it between pushes, as the
// network and the real-time thread do. The buffer never holds more than its
// maximum and every sample read is a finite number.
//
// Input, per step: format and channels (bit 7: Opus; bits 0-3: channels),
// sample byte count (16 bits), the samples, then frames to read (x 8) and the
// channels of the reader's buffer (bits 0-1; 0: two buffers of one channel).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "Base/ByteReader.h"
#include "RemoteCore/AudioJitterBuffer.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  using tarnwick::fuzz::require;
  // Small depths (target 96, maximum 480 frames) so short inputs reach overflow.
  AudioJitterBuffer buffer(2, 48'000, 0.002, 0.01);
  ByteReader in{std::span<const std::uint8_t>(data, size)};
  std::vector<float> out;
  try {
    while (!in.atEnd()) {
      const std::uint8_t head = in.u8();
      AudioPacket packet;
      packet.format = head & 0x80 ? AudioFormat::opus : AudioFormat::pcm16;
      packet.sampleRate = 48'000;
      packet.channels = head & 0x0F;
      const std::size_t count = in.u16();
      packet.samples = ByteBuffer::copy(in.bytes(std::min<std::size_t>(count, in.remaining())));
      buffer.push(packet);
      require(buffer.bufferedFrames() >= 0 && buffer.bufferedFrames() <= buffer.maximumFrames());

      const std::int64_t frames = std::int64_t{in.u8()} * 8;
      const std::uint32_t width = in.u8() & 3;
      out.assign(static_cast<std::size_t>(frames) * std::max<std::uint32_t>(width, 2), 99.0f);
      const auto bytes = static_cast<std::uint32_t>(out.size() * sizeof(float));
      if (width == 0) {
        const AudioBuffer list[] = {{1, bytes / 2, out.data()}, {1, bytes / 2, out.data() + frames}};
        buffer.read(list, frames);
      } else {
        const AudioBuffer list[] = {{width, bytes, out.data()}};
        buffer.read(list, frames);
        out.resize(static_cast<std::size_t>(frames) * width);
      }
      for (float sample : out) require(std::isfinite(sample) && sample != 99.0f);
    }
  } catch (const ReadPastEnd&) {
  }
  return 0;
}
