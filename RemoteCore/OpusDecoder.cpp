/*
 * Wraps a libopus decoder whose state carries over from packet to packet, so one instance serves
 * one stream. Creation checks the channel count and hands the codec handle to the wrapper, which
 * frees it; each decode then overwrites the same sample buffer.
 */
#include "RemoteCore/OpusDecoder.h"

#include <opus.h>

#include "RemoteCore/AudioPacketEncoder.h"

namespace tarnwick {

std::unique_ptr<OpusDecoder> OpusDecoder::create(std::int64_t channels) {
  if (channels < 1 || channels > 2) return nullptr;
  int error = OPUS_OK;
  ::OpusDecoder* decoder =
      opus_decoder_create(static_cast<opus_int32>(AudioPacketEncoder::sampleRate), static_cast<int>(channels), &error);
  if (error != OPUS_OK || !decoder) return nullptr;
  return std::unique_ptr<OpusDecoder>(new OpusDecoder(decoder, channels));
}

// The buffer is sized once for the longest packet: 5,760 frames in stereo need 11,520 floats.
OpusDecoder::OpusDecoder(::OpusDecoder* decoder, std::int64_t channels)
    : decoder_(decoder), channels_(channels), output_(outputFrameCapacity * static_cast<std::size_t>(channels)) {}

OpusDecoder::~OpusDecoder() { opus_decoder_destroy(decoder_); }

std::optional<std::span<const float>> OpusDecoder::decode(std::span<const std::uint8_t> packet) {
  // Checked before the size is narrowed to opus_int32 below.
  if (packet.size() > maximumPacketBytes) return std::nullopt;
  if (packet.empty()) return std::span<const float>();
  const int frames = opus_decode_float(decoder_, packet.data(), static_cast<opus_int32>(packet.size()), output_.data(),
                                       static_cast<int>(outputFrameCapacity), 0);
  if (frames < 0) return std::nullopt;
  // libopus counts samples per channel, so 960 stereo frames give a view of 1,920 floats.
  return std::span<const float>(output_.data(), static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
}

}  // namespace tarnwick
