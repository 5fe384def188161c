/*
 * Holds decoded audio as float frames in a ring that packet pushes fill and the audio callback
 * drains. Both packet formats reduce to a small function returning the packet's i-th interleaved
 * sample, and writeRing() stores those samples in the ring's own channel count. The read position
 * and the number of buffered frames describe the stored run, so the write position is derived from
 * them rather than kept. read() then maps that run onto the callback's buffers and decides when
 * playback starts and stops.
 */
#include "RemoteCore/AudioJitterBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "RemoteCore/OpusDecoder.h"

namespace tarnwick {

namespace {

// seconds x rate in double precision, truncated toward zero.
std::int64_t framesFor(double seconds, std::int64_t sampleRate) {
  // A negative depth passes through here: the constructor raises a negative target to 0 and
  // rejects a negative maximum.
  const double frames = std::trunc(seconds * static_cast<double>(sampleRate));
  // 2^63 is exact in double; anything at or past it does not fit.
  if (!std::isfinite(frames) || frames >= 9223372036854775808.0 || frames < -9223372036854775808.0) {
    throw std::invalid_argument("jitter buffer depth out of range");
  }
  return static_cast<std::int64_t>(frames);
}

constexpr float pcm16Scale = 1.0f / 32'768.0f;

}  // namespace

AudioJitterBuffer::AudioJitterBuffer(std::int64_t channels, std::int64_t sampleRate, double target, double maximum)
    : channels_(channels) {
  if (channels < 1) throw std::invalid_argument("jitter buffer needs at least one channel");
  maximumFrames_ = framesFor(maximum, sampleRate);
  if (maximumFrames_ < 1) throw std::invalid_argument("jitter buffer must hold at least one frame");
  // std::clamp needs its lower bound not above the upper, so the maximum is checked first.
  targetFrames_ = std::clamp<std::int64_t>(framesFor(target, sampleRate), 0, maximumFrames_);
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(ring_.max_size(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  // Dividing the limit avoids the overflow that multiplying 2 x maximumFrames_ x channels_ could
  // cause before the check.
  if (maximumFrames_ > limit / 2 / channels_) throw std::invalid_argument("jitter buffer too large");
  capacity_ = 2 * maximumFrames_;
  ring_.assign(static_cast<std::size_t>(capacity_ * channels_), 0.0f);
}

// Defined here because unique_ptr needs the complete OpusDecoder type to destroy it; the header
// only declares it.
AudioJitterBuffer::~AudioJitterBuffer() = default;

void AudioJitterBuffer::push(const AudioPacket& packet) {
  switch (packet.format) {
    case AudioFormat::pcm16: pushPCM16(packet); break;
    case AudioFormat::opus: pushOpus(packet); break;
  }
}

void AudioJitterBuffer::pushPCM16(const AudioPacket& packet) {
  const std::int64_t p = packet.channels;
  if (p < 1) return;
  // Only whole frames count: 1,923 bytes of stereo give 480 frames, and the last 3 bytes are
  // ignored.
  const std::uint64_t frames = packet.samples.size() / (2 * static_cast<std::uint64_t>(p));
  if (frames < 1) return;
  const std::uint8_t* bytes = packet.samples.data();
  writeRing(p, static_cast<std::int64_t>(frames), [bytes](std::size_t i) {
    // Assembled low byte first, so the host's byte order doesn't matter; bytes 0x00 0x80 become
    // -32,768 and then -1.0.
    const auto raw = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return static_cast<float>(static_cast<std::int16_t>(raw)) * pcm16Scale;
  });
}

void AudioJitterBuffer::pushOpus(const AudioPacket& packet) {
  MutexLock decodeGuard(decodeLock_);
  // The decoder is kept across packets and replaced only when the channel count changes. If
  // creation fails, this packet is dropped and the next one tries again.
  if (!opus_ || opus_->channels() != packet.channels) opus_ = OpusDecoder::create(packet.channels);
  if (!opus_) return;
  const auto decoded = opus_->decode(packet.samples.span());
  if (!decoded || decoded->empty()) return;
  const auto frames = static_cast<std::int64_t>(decoded->size()) / opus_->channels();
  if (frames < 1) return;
  // Still under decodeLock_: the decoder's output lives until its next decode.
  const float* samples = decoded->data();
  writeRing(opus_->channels(), frames, [samples](std::size_t i) { return samples[i]; });
}

template <typename Sample>
void AudioJitterBuffer::writeRing(std::int64_t packetChannels, std::int64_t frames, const Sample& sample) {
  const std::int64_t p = packetChannels;
  const std::int64_t stored = channels_;
  // A packet longer than the maximum alone: only its newest frames are kept.
  const std::int64_t skipped = std::max<std::int64_t>(0, frames - maximumFrames_);
  frames -= skipped;
  MutexLock guard(lock_);
  // With maximum 100, target 40 and 90 buffered, pushing 20 drops min(110 - 40, 90) = 70 and
  // leaves 40; pushing 60 drops all 90 and leaves 60. The drop can't be negative, because the
  // target never exceeds the maximum.
  if (skipped > 0 || bufferedFrames_ + frames > maximumFrames_) {
    // Keep the newest frames: after the write the buffer holds targetFrames_
    // (or only the new frames when they alone pass the target).
    const std::int64_t drop = std::min(bufferedFrames_ + frames - targetFrames_, bufferedFrames_);
    readFrame_ = (readFrame_ + drop) % capacity_;
    bufferedFrames_ -= drop;
    counts_.overflows += 1;
  }
  // Computed after the drop, which moves readFrame_ and bufferedFrames_.
  std::int64_t slot = (readFrame_ + bufferedFrames_) % capacity_;
  for (std::int64_t i = 0; i < frames; ++i) {
    float* out = ring_.data() + slot * stored;
    const auto first = static_cast<std::size_t>((skipped + i) * p);
    if (p == stored) {
      for (std::int64_t c = 0; c < stored; ++c) out[c] = sample(first + static_cast<std::size_t>(c));
    } else if (p != 1 && stored == 1) {
      float sum = 0;
      for (std::int64_t c = 0; c < p; ++c) sum += sample(first + static_cast<std::size_t>(c));
      out[0] = sum / static_cast<float>(p);
    } else if (p != 1) {
      // Surplus packet channels are left out, and missing ones repeat the packet's last: stereo
      // into four channels gives 0, 1, 1, 1.
      for (std::int64_t c = 0; c < stored; ++c) out[c] = sample(first + static_cast<std::size_t>(std::min(c, p - 1)));
    } else {
      const float mono = sample(first);
      for (std::int64_t c = 0; c < stored; ++c) out[c] = mono;
    }
    if (++slot == capacity_) slot = 0;
  }
  bufferedFrames_ += frames;  // at most maximumFrames_
}

void AudioJitterBuffer::read(std::span<const AudioBuffer> buffers, std::int64_t frames) noexcept {
  if (frames < 0) frames = 0;
  MutexLock guard(lock_);
  std::int64_t available = 0;
  // Once playing, reads continue below the target until one comes up short.
  if (isPlaying_ || bufferedFrames_ >= targetFrames_) {
    isPlaying_ = true;
    available = std::min(bufferedFrames_, frames);
  }
  const std::int64_t stored = channels_;
  for (std::size_t b = 0; b < buffers.size(); ++b) {
    const AudioBuffer& buffer = buffers[b];
    // A skipped buffer doesn't hold playback back: the frames are still consumed below.
    if (!buffer.data) continue;
    const std::int64_t width = buffer.channels;
    const std::int64_t first = buffers.size() == 1 ? 0 : static_cast<std::int64_t>(b);
    float* out = buffer.data;
    if (first == 0 && width == stored) {
      // Same layout as the ring: copy the stored run, in two parts where it wraps.
      const std::int64_t head = std::min(available, capacity_ - readFrame_);
      out = std::copy_n(ring_.data() + readFrame_ * stored, head * stored, out);
      out = std::copy_n(ring_.data(), (available - head) * stored, out);
      std::fill(out, out + (frames - available) * width, 0.0f);
      continue;
    }
    std::int64_t slot = readFrame_;
    for (std::int64_t f = 0; f < available; ++f) {
      const float* in = ring_.data() + slot * stored;
      for (std::int64_t k = 0; k < width; ++k) out[k] = in[std::min(first + k, stored - 1)];
      out += width;
      if (++slot == capacity_) slot = 0;
    }
    std::fill(out, out + (frames - available) * width, 0.0f);
  }
  // Advanced once, after the loop, because every buffer takes its channels from the same frames.
  readFrame_ = (readFrame_ + available) % capacity_;
  bufferedFrames_ -= available;
  // With 300 frames stored and 512 wanted, 300 play, 212 are silence and one underrun is counted.
  // Later reads that wait for the target add none.
  if (isPlaying_ && available < frames) {
    isPlaying_ = false;
    counts_.underruns += 1;
  }
}

AudioJitterBuffer::Counts AudioJitterBuffer::takeCounts() {
  MutexLock guard(lock_);
  return std::exchange(counts_, {});
}

void AudioJitterBuffer::reset() {
  MutexLock guard(lock_);
  // readFrame_ can stay where it is, since the next write starts there when nothing is buffered.
  bufferedFrames_ = 0;
  isPlaying_ = false;
}

std::int64_t AudioJitterBuffer::bufferedFrames() const {
  MutexLock guard(lock_);
  return bufferedFrames_;
}

}  // namespace tarnwick
