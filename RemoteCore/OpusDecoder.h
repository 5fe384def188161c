#pragma once
// Decodes one Opus stream (48 kHz, interleaved float output) with libopus.
// Used only under the audio jitter buffer's decode lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct OpusDecoder;  // libopus

namespace tarnwick {

class OpusDecoder {
 public:
  // Largest packet accepted, in bytes.
  static constexpr std::size_t maximumPacketBytes = 6'000;
  // Most frames one packet can decode to: 120 ms at 48 kHz.
  static constexpr std::size_t outputFrameCapacity = 5'760;

  // Nothing when the stream cannot be set up (libopus decodes 1 or 2 channels).
  static std::unique_ptr<OpusDecoder> create(std::int64_t channels);
  ~OpusDecoder();
  OpusDecoder(const OpusDecoder&) = delete;
  OpusDecoder& operator=(const OpusDecoder&) = delete;

  std::int64_t channels() const { return channels_; }

  // The interleaved samples of one packet (frames x channels of them), a view
  // into this decoder valid until its next decode; nothing for a packet over
  // maximumPacketBytes or one the codec rejects. An empty packet decodes to
  // no samples: libopus would otherwise conceal a lost packet with up to
  // 120 ms of invented sound.
  std::optional<std::span<const float>> decode(std::span<const std::uint8_t> packet);

 private:
  OpusDecoder(::OpusDecoder* decoder, std::int64_t channels);

  ::OpusDecoder* decoder_;
  std::int64_t channels_;
  std::vector<float> output_;
};

}  // namespace tarnwick
