// Cost of the session's audio path per 10 ms frame: Opus encoding and
// decoding of the Mac's sound (stereo, 48 kHz, 128,000 bits a second) through
// AudioPacketEncoder and OpusDecoder, against libopus called directly on the
// same samples, and the jitter buffer's real-time read against a plain copy
// of the same frames under a lock.

#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numbers>
#include <random>
#include <vector>

#include "RemoteCore/AudioJitterBuffer.h"
#include "RemoteCore/AudioPacketEncoder.h"
#include "RemoteCore/OpusDecoder.h"

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

// 48,000 samples a second times 0.01 s. The count is per channel, so a stereo frame holds 960
// floats.
constexpr std::size_t frames = 480;  // 10 ms
constexpr int channels = 2;
constexpr std::int64_t bitRate = 128'000;
constexpr int packets = 3'000;  // 30 s of sound

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Music-like test signal: a chord with vibrato and a little noise.
std::vector<float> signal(std::size_t totalFrames) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
  // Samples are interleaved, left at even and right at odd positions.
  std::vector<float> out(totalFrames * channels);
  for (std::size_t f = 0; f < totalFrames; ++f) {
    const double t = static_cast<double>(f) / 48'000.0;
    const double vibrato = 1 + 0.003 * std::sin(2 * std::numbers::pi * 5 * t);
    double s = 0;
    // Four tones of 0.15 peak at 0.6 together, or 0.62 with the noise, so the signal stays inside
    // the range of -1 to 1 and doesn't clip.
    for (double hz : {220.0, 277.2, 329.6, 440.0}) s += 0.15 * std::sin(2 * std::numbers::pi * hz * vibrato * t);
    out[2 * f] = static_cast<float>(s) + noise(random);
    out[2 * f + 1] = static_cast<float>(0.8 * s) + noise(random);
  }
  return out;
}

struct Stats {
  std::vector<double> samples;
  void add(double v) { samples.push_back(v); }
  double mean() const {
    double sum = 0;
    for (double v : samples) sum += v;
    return sum / static_cast<double>(samples.size());
  }
  // Sorts the samples in place, so their order in time is lost, and rounds the index down. With
  // 3,000 samples p = 0.99 gives 0.99 * 2999 = 2969.01 and so index 2969; p = 1.0 gives the
  // largest. At least one sample is needed.
  double percentile(double p) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
  }
};

// The arguments aren't const because percentile() sorts them. A ratio above 1 means the session's
// code takes longer than the baseline.
void row(const char* name, Stats& ours, Stats& baseline) {
  std::printf("%-28s mean %8.2f us  p99 %8.2f us | baseline mean %8.2f us  ratio %.2f\n", name, ours.mean(),
              ours.percentile(0.99), baseline.mean(), ours.mean() / baseline.mean());
}

}  // namespace

int main() {
  const auto input = signal(frames * packets);

  // libopus directly: the baseline.
  Stats rawEncode, rawDecode;
  std::size_t rawBytes = 0;
  {
    int error = 0;
    ::OpusEncoder* encoder = opus_encoder_create(48'000, channels, OPUS_APPLICATION_AUDIO, &error);
    ::OpusDecoder* decoder = opus_decoder_create(48'000, channels, &error);
    // The same bit rate as the session's encoder gets below; otherwise the two timings and packet
    // rates couldn't be compared.
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitRate));
    std::vector<std::uint8_t> packet(1'500);
    // 5,760 frames are 120 ms at 48 kHz, the longest duration an Opus packet can have.
    std::vector<float> output(5'760 * channels);
    for (int i = 0; i < packets; ++i) {
      const auto t0 = Clock::now();
      // The offset counts floats, 960 per packet. The last packet ends at 3,000 * 960 = 2,880,000,
      // exactly the length of the signal.
      const int bytes = opus_encode_float(encoder, input.data() + i * frames * channels, frames, packet.data(), 1'500);
      const auto t1 = Clock::now();
      // libopus reports errors as negative results, and one of them ends the benchmark.
      if (opus_decode_float(decoder, packet.data(), bytes, output.data(), 5'760, 0) < 0) return 1;
      const auto t2 = Clock::now();
      rawEncode.add(microseconds(t1 - t0));
      rawDecode.add(microseconds(t2 - t1));
      rawBytes += static_cast<std::size_t>(bytes);
    }
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
  }

  // The session's encoder and decoder.
  Stats encode, decode;
  std::size_t bytes = 0;
  {
    AudioPacketEncoder encoder(AudioFormat::opus, channels, bitRate);
    auto decoder = tarnwick::OpusDecoder::create(channels);
    // The encoder reports the format it really uses. Anything other than Opus would make the
    // comparison with libopus meaningless, so the run stops.
    if (encoder.format() != AudioFormat::opus || !decoder) {
      std::fprintf(stderr, "Opus could not be set up\n");
      return 1;
    }
    for (int i = 0; i < packets; ++i) {
      const auto t0 = Clock::now();
      // The second argument counts samples over both channels, 960, not frames. The result is a
      // list, so the loop below decodes and counts whatever number of packets a call yields.
      const auto out = encoder.encode(input.data() + i * frames * channels, frames * channels);
      const auto t1 = Clock::now();
      for (const auto& p : out) {
        (void)decoder->decode(p.samples.span());
        bytes += p.samples.size();
      }
      const auto t2 = Clock::now();
      encode.add(microseconds(t1 - t0));
      decode.add(microseconds(t2 - t1));
    }
  }

  // Jitter buffer with the microphone's parameters: push 480 frames, read 480.
  Stats read, copy;
  {
    AudioJitterBuffer buffer(1, 48'000, 0.04, 0.2);
    // Two bytes per 16-bit mono sample, so 960 bytes make one packet of 480 frames.
    std::vector<std::uint8_t> pcm(frames * 2, 0x11);
    const AudioPacket packet{AudioFormat::pcm16, 48'000, 1, ByteBuffer(std::move(pcm))};
    // Four packets put 40 ms of sound in the buffer before the first read, so the measurement
    // doesn't begin with an empty one.
    for (int i = 0; i < 4; ++i) buffer.push(packet);
    std::vector<float> out(frames);
    // The size is in bytes: 480 floats of 4 bytes are 1,920.
    const AudioBuffer list[] = {{1, static_cast<std::uint32_t>(frames * 4), out.data()}};
    std::vector<float> source(frames, 0.5f);
    std::mutex lock;
    for (int i = 0; i < packets * 10; ++i) {
      // One packet in for each packet's worth out keeps the fill level steady. The push happens
      // before the clock is read and isn't part of the timing.
      buffer.push(packet);
      const auto t0 = Clock::now();
      buffer.read(list, frames);
      const auto t1 = Clock::now();
      {
        // No other thread competes for the lock, so the baseline is the bare cost of locking plus
        // the copy. The inner block ends before t2 is taken, which puts the unlock inside the
        // measured time.
        std::lock_guard guard(lock);
        std::memcpy(out.data(), source.data(), frames * 4);
      }
      const auto t2 = Clock::now();
      read.add(microseconds(t1 - t0));
      copy.add(microseconds(t2 - t1));
    }
    // An underrun means a read found too little sound, so its timing wouldn't stand for a normal
    // read. It is reported but the results are still printed.
    const auto counts = buffer.takeCounts();
    if (counts.underruns != 0) std::fprintf(stderr, "unexpected underruns: %lld\n", (long long)counts.underruns);
  }

  std::printf("Opus, stereo 48 kHz, %lld bit/s, 10 ms frames, %d frames\n", (long long)bitRate, packets);
  row("encode per frame", encode, rawEncode);
  row("decode per frame", decode, rawDecode);
  // A frame lasts 10,000 us, so 100 us for encoding and decoding together gives a real-time factor
  // of 100x.
  const double perFrame = encode.mean() + decode.mean();
  std::printf("%-28s %8.2f us of 10,000 us: real-time factor %.0fx\n", "encode + decode", perFrame,
              10'000.0 / perFrame);
  // Bytes become bits and are divided by the 30 s of sound: 480,000 bytes make 3,840,000 bits, or
  // 128 kbit/s.
  std::printf("%-28s %8.1f kbit/s (libopus directly %.1f)\n", "average packet rate",
              static_cast<double>(bytes) * 8 / (packets * 0.01) / 1'000,
              static_cast<double>(rawBytes) * 8 / (packets * 0.01) / 1'000);
  std::printf("Jitter buffer, mono 48 kHz, 480-frame reads\n");
  row("read", read, copy);
  std::printf("%-28s %8.2f us\n", "read max", read.percentile(1.0));
  return 0;
}
