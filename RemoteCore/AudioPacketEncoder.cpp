/*
 * Turns interleaved float samples into packets. PCM16 gives one packet per call, whatever its
 * length; Opus gives packets of framesPerPacket frames and keeps the remainder in pending_ for the
 * next call. Whether opus_ is set picks the path, so if the Opus encoder can't be created,
 * encode() produces PCM16 packets.
 */
#include "RemoteCore/AudioPacketEncoder.h"

#include <opus.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tarnwick {

void convertToPCM16(const float* samples, std::size_t count, std::int16_t* destination) {
  if (!samples || !destination) return;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = samples[i];
    // Comparisons, not a cast of an out-of-range value: NaN fails `x < 1`.
    const double clamped = !(x < 1.0f) ? 1.0 : (x <= -1.0f ? -1.0 : static_cast<double>(x));
    // Scaling by 32,767 maps -1 to -32,767, so -32,768 is never produced. 0.5 gives 16,383.5,
    // which rounds away from zero to 16,384; NaN becomes 32,767.
    destination[i] = static_cast<std::int16_t>(std::round(clamped * 32'767.0));
  }
}

namespace {

// The one Opus application mode: general audio (music and speech alike),
// 10 ms frames keep the latency low.
constexpr int opusApplication = OPUS_APPLICATION_AUDIO;

::OpusEncoder* makeOpusEncoder(std::int64_t channels, std::int64_t bitRate) {
  if (channels < 1 || channels > 2) return nullptr;  // libopus's single-stream encoder
  // The bit rate is narrowed to opus_int32 below, so larger values must be refused first.
  if (bitRate < 1 || bitRate > std::numeric_limits<opus_int32>::max()) return nullptr;
  int error = OPUS_OK;
  ::OpusEncoder* encoder = opus_encoder_create(static_cast<opus_int32>(AudioPacketEncoder::sampleRate),
                                               static_cast<int>(channels), opusApplication, &error);
  if (error != OPUS_OK || !encoder) return nullptr;
  if (opus_encoder_ctl(encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(bitRate))) != OPUS_OK) {
    // The encoder already exists here and has no owner yet, so it must be destroyed before
    // returning null.
    opus_encoder_destroy(encoder);
    return nullptr;
  }
  return encoder;
}

}  // namespace

AudioPacketEncoder::AudioPacketEncoder(AudioFormat format, std::int64_t channels, std::int64_t bitRate)
    : channels_(channels) {
  if (format == AudioFormat::opus) opus_ = makeOpusEncoder(channels, bitRate);
  if (opus_) {
    // pending_ holds at most one packet's samples, so this reservation is enough for every later
    // insert.
    pending_.reserve(static_cast<std::size_t>(channels_ * framesPerPacket));
    packetScratch_.resize(maximumOpusPacketBytes);
  }
}

AudioPacketEncoder::~AudioPacketEncoder() {
  if (opus_) opus_encoder_destroy(opus_);
}

std::vector<AudioPacket> AudioPacketEncoder::encode(const float* samples, std::size_t count) {
  // Null input counts as empty: PCM16 then returns one packet without bytes, Opus returns none.
  if (!samples) count = 0;
  return opus_ ? encodeOpus(samples, count) : encodePCM16(samples, count);
}

std::vector<AudioPacket> AudioPacketEncoder::encodePCM16(const float* samples, std::size_t count) const {
  std::vector<std::uint8_t> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t value = 0;
    convertToPCM16(samples + i, 1, &value);
    const auto u = static_cast<std::uint16_t>(value);
    bytes[2 * i] = static_cast<std::uint8_t>(u & 0xFF);  // little-endian on the wire
    bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  std::vector<AudioPacket> out;
  out.push_back({AudioFormat::pcm16, sampleRate, channels_, ByteBuffer(std::move(bytes))});
  return out;
}

std::vector<AudioPacket> AudioPacketEncoder::encodeOpus(const float* samples, std::size_t count) {
  std::vector<AudioPacket> out;
  // `n` and `count` are samples over all channels, not frames. With n = 960 and 600 pending, a
  // call with 1,500 uses 360 to complete the first packet, encodes 960 directly and keeps 180.
  const auto n = static_cast<std::size_t>(channels_ * framesPerPacket);
  // Complete the pending packet first, then encode whole packets straight
  // from the input; only a remainder is copied into `pending_`, whose
  // capacity was reserved once.
  if (!pending_.empty()) {
    const std::size_t take = std::min(n - pending_.size(), count);
    pending_.insert(pending_.end(), samples, samples + take);
    samples += take;
    count -= take;
    // Still not a full packet: the samples wait in pending_ and nothing is returned.
    if (pending_.size() < n) return out;
    encodeOpusPacket(pending_.data(), out);
    pending_.clear();
  }
  for (; count >= n; samples += n, count -= n) encodeOpusPacket(samples, out);
  pending_.insert(pending_.end(), samples, samples + count);
  return out;
}

void AudioPacketEncoder::encodeOpusPacket(const float* frames, std::vector<AudioPacket>& out) {
  const opus_int32 bytes = opus_encode_float(opus_, frames, static_cast<int>(framesPerPacket), packetScratch_.data(),
                                             static_cast<opus_int32>(packetScratch_.size()));
  // libopus returns the packet's length or a negative error code. On an error these frames are
  // left out and encoding goes on with the next packet.
  if (bytes <= 0) return;
  out.push_back({AudioFormat::opus, sampleRate, channels_,
                 ByteBuffer::copy(std::span(packetScratch_.data(), static_cast<std::size_t>(bytes)))});
}

}  // namespace tarnwick
