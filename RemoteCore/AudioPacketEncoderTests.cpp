/*
 * Checks sample conversion, packet counts and the Opus round trip with synthetic signals whose
 * results can be worked out by hand. Sines from one helper go through an encoder in chunks of
 * floats, and the packets that come back are counted, measured or decoded again. The decoder tests
 * take their valid packets from a real encoder, then pad them or decode two in a row. Encoders and
 * decoders keep state between calls, so the tests share none and the order of calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "RemoteCore/AudioPacketEncoder.h"
#include "RemoteCore/OpusDecoder.h"

namespace tarnwick {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Returns 2 x `frames` floats. The second channel has twice the frequency and half the amplitude
// of the first, so swapped or mixed channels would not pass for each other.
std::vector<float> stereoSine(std::size_t frames, double hertz) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48'000.0;
    samples.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hertz * t)));
    samples.push_back(static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * hertz * 2 * t)));
  }
  return samples;
}

// Joins the low and the high byte of value `i`, counted over interleaved values rather than
// frames. Bytes 0x01 and 0x80 give 0x8001, which the cast turns into -32,767.
std::int16_t sampleAt(const AudioPacket& packet, std::size_t i) {
  return static_cast<std::int16_t>(packet.samples[2 * i] | (packet.samples[2 * i + 1] << 8));
}

TEST(AudioPacketEncoder, ConvertsFloatsToPCM16) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {
      {1.0f, 32767},        {1.5f, 32767},         {inf, 32767},         {nan, 32767}, {-nan, 32767},
      {-1.0f, -32767},      {-2.0f, -32767},       {-inf, -32767},       {0.0f, 0},    {-0.0f, 0},
      {0.5f, 16384},        {-0.5f, -16384},  // 16,383.5 rounds away from zero
      {1.0f / 32767.0f, 1}, {-0.4f / 32767.0f, 0}, {0.6f / 32767.0f, 1},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a conversion that writes nothing fails even where 0 is
    // expected.
    std::int16_t out = 123;
    convertToPCM16(&c.in, 1, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::int16_t untouched = 7;
  convertToPCM16(nullptr, 1, &untouched);
  convertToPCM16(&cases[0].in, 0, &untouched);
  EXPECT_EQ(untouched, 7);
}

TEST(AudioPacketEncoder, PCM16GivesOnePacketPerCall) {
  AudioPacketEncoder encoder(AudioFormat::pcm16, 2, 128'000);
  EXPECT_EQ(encoder.format(), AudioFormat::pcm16);
  // 512 stereo frames, not a multiple of 480: PCM16 is not cut into fixed packets, and 1,024
  // values of two bytes make 2,048.
  std::vector<float> samples(1024, 0.25f);
  samples[1] = -1.0f;
  const auto packets = encoder.encode(samples.data(), samples.size());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].format, AudioFormat::pcm16);
  EXPECT_EQ(packets[0].channels, 2);
  EXPECT_EQ(packets[0].sampleRate, 48'000);
  EXPECT_EQ(packets[0].samples.size(), 2048u);
  EXPECT_EQ(sampleAt(packets[0], 0), 8192);  // 0.25 x 32,767 = 8,191.75
  EXPECT_EQ(sampleAt(packets[0], 1), -32767);
  EXPECT_EQ(packets[0].samples[2], 0x01);  // -32,767 = 0x8001, little-endian
  EXPECT_EQ(packets[0].samples[3], 0x80);

  const auto empty = encoder.encode(samples.data(), 0);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].samples.empty());
}

TEST(AudioPacketEncoder, OpusKeepsAPartialPacketPending) {
  AudioPacketEncoder encoder(AudioFormat::opus, 2, 128'000);
  ASSERT_EQ(encoder.format(), AudioFormat::opus);
  const auto samples = stereoSine(2000, 440);
  struct Step {
    std::size_t count, packets, pending;
  };
  // A stereo packet takes 960 floats. 900 are too few; 900 + 1,100 = 2,000 gives two packets and
  // leaves 80; an empty call changes nothing; 80 + 880 completes one exactly; 2,880 is three with
  // no rest.
  const Step steps[] = {{900, 0, 900}, {1100, 2, 80}, {0, 0, 80}, {880, 1, 0}, {2880, 3, 0}};
  std::size_t offset = 0;
  for (const auto& s : steps) {
    std::vector<float> chunk(s.count);
    for (std::size_t i = 0; i < s.count; ++i) chunk[i] = samples[(offset + i) % samples.size()];
    offset += s.count;
    const auto packets = encoder.encode(chunk.data(), chunk.size());
    EXPECT_EQ(packets.size(), s.packets) << "after " << offset;
    EXPECT_EQ(encoder.pendingCount(), s.pending) << "after " << offset;
    for (const auto& p : packets) {
      EXPECT_EQ(p.format, AudioFormat::opus);
      EXPECT_EQ(p.channels, 2);
      EXPECT_EQ(p.sampleRate, 48'000);
      EXPECT_FALSE(p.samples.empty());
      EXPECT_LE(p.samples.size(), AudioPacketEncoder::maximumOpusPacketBytes);
    }
  }
}

TEST(AudioPacketEncoder, OpusThatCannotBeSetUpFallsBackToPCM16) {
  struct Case {
    std::int64_t channels, bitRate;
  };
  // Unsupported channel counts, bit rates that are not positive, and one too large for the 32-bit
  // integer libopus takes.
  const Case cases[] = {{3, 128'000}, {0, 128'000}, {2, 0}, {2, -5}, {1, std::int64_t{1} << 40}};
  for (const auto& c : cases) {
    AudioPacketEncoder encoder(AudioFormat::opus, c.channels, c.bitRate);
    EXPECT_EQ(encoder.format(), AudioFormat::pcm16) << c.channels << " " << c.bitRate;
    std::vector<float> samples(6, 0.0f);
    const auto packets = encoder.encode(samples.data(), samples.size());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].format, AudioFormat::pcm16);
    EXPECT_EQ(packets[0].samples.size(), 12u);
  }
}

// Correlation of `b` against `a` at the best lag up to `maxLag` frames.
double bestCorrelation(const std::vector<float>& a, const std::vector<float>& b, std::size_t channel,
                       std::size_t maxLag) {
  // The sum is divided by the energy of both signals, so a change in level does not lower the
  // result; 1 means the same shape. Negative correlations are reported as 0.
  double best = 0;
  const std::size_t frames = std::min(a.size(), b.size()) / 2;
  for (std::size_t lag = 0; lag < maxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    // Skips the first 1,000 frames of `a`, where a codec is still settling. `f + lag` stays below
    // the shorter signal's length, which keeps the index into `b` in range.
    for (std::size_t f = 1'000; f + lag < frames; ++f) {
      const double x = a[2 * f + channel], y = b[2 * (f + lag) + channel];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

TEST(AudioPacketEncoder, SineSurvivesAnOpusRoundTrip) {
  AudioPacketEncoder encoder(AudioFormat::opus, 2, 128'000);
  auto decoder = OpusDecoder::create(2);
  ASSERT_TRUE(decoder);
  const auto input = stereoSine(48'000, 440);
  std::vector<float> output;
  // Feed odd-sized IO buffers, as an audio callback does.
  for (std::size_t offset = 0; offset < input.size(); offset += 1'026) {
    const std::size_t count = std::min<std::size_t>(1'026, input.size() - offset);
    for (const auto& packet : encoder.encode(input.data() + offset, count)) {
      const auto decoded = decoder->decode(packet.samples.span());
      ASSERT_TRUE(decoded);
      ASSERT_EQ(decoded->size(), 960u);
      output.insert(output.end(), decoded->begin(), decoded->end());
    }
  }
  // One second of input is exactly 100 packets, so nothing may stay pending or be dropped.
  EXPECT_EQ(output.size(), 100u * 960u);
  // The lag search allows for the codec's delay, which shifts the output against the input.
  EXPECT_GT(bestCorrelation(input, output, 0, 1'000), 0.99);
  EXPECT_GT(bestCorrelation(input, output, 1, 1'000), 0.99);
}

// An Opus packet of exactly `size` bytes: the frame of a code 0 packet
// rewritten as a code 3 packet of one frame with padding.
std::vector<std::uint8_t> padded(std::span<const std::uint8_t> packet, std::size_t size) {
  const std::size_t frameBytes = packet.size() - 1;
  // Searched rather than computed, because the number of length bytes itself depends on the
  // padding.
  for (std::size_t padding = 0; padding < size; ++padding) {
    std::vector<std::uint8_t> lengthBytes;
    // A length byte of 255 stands for 254 bytes of padding and says that another follows; a
    // smaller one ends the list. A padding of 300 becomes 255, 46.
    for (std::size_t n = padding;; n -= 254) {
      if (n < 255) {
        lengthBytes.push_back(static_cast<std::uint8_t>(n));
        break;
      }
      lengthBytes.push_back(255);
    }
    if (2 + lengthBytes.size() + frameBytes + padding != size) continue;
    std::vector<std::uint8_t> out;
    out.reserve(size);
    out.push_back(static_cast<std::uint8_t>(packet[0] | 3));
    out.push_back(0x41);
    out.insert(out.end(), lengthBytes.begin(), lengthBytes.end());
    out.insert(out.end(), packet.begin() + 1, packet.end());
    out.resize(size, 0);
    return out;
  }
  // Not every size can be reached: going from 254 to 255 bytes of padding adds a length byte too,
  // so the total jumps by two.
  return {};
}

TEST(OpusDecoder, PacketSizeLimit) {
  AudioPacketEncoder encoder(AudioFormat::opus, 1, 64'000);
  const auto sine = stereoSine(480, 1000);
  std::vector<float> mono;
  for (std::size_t i = 0; i < sine.size(); i += 2) mono.push_back(sine[i]);
  const auto packets = encoder.encode(mono.data(), mono.size());
  ASSERT_EQ(packets.size(), 1u);
  // padded() takes everything after the first byte as a single frame, which holds only for code 0.
  ASSERT_EQ(packets[0].samples[0] & 3, 0) << "expected a code 0 packet";
  auto decoder = OpusDecoder::create(1);
  ASSERT_TRUE(decoder);
  // The two packets differ only in padding, so the size alone decides: 6,000 bytes decode to 480
  // samples and 6,001 are refused.
  const auto at6000 = padded(packets[0].samples.span(), 6'000);
  const auto at6001 = padded(packets[0].samples.span(), 6'001);
  ASSERT_EQ(at6000.size(), 6'000u);
  ASSERT_EQ(at6001.size(), 6'001u);
  const auto decoded = decoder->decode(at6000);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 480u);
  EXPECT_FALSE(decoder->decode(at6001));
}

TEST(OpusDecoder, EmptyAndBrokenPackets) {
  auto decoder = OpusDecoder::create(2);
  ASSERT_TRUE(decoder);
  const auto empty = decoder->decode({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());                 // no invented concealment
  const std::uint8_t broken[] = {0x03, 0xFF};  // code 3 with an impossible frame count
  EXPECT_FALSE(decoder->decode(broken));
  EXPECT_FALSE(OpusDecoder::create(0));
  EXPECT_FALSE(OpusDecoder::create(3));
}

TEST(OpusDecoder, ResultIsOverwrittenByTheNextDecode) {
  AudioPacketEncoder encoder(AudioFormat::opus, 2, 128'000);
  const auto loud = stereoSine(960, 440);
  const auto packets = encoder.encode(loud.data(), loud.size());
  ASSERT_EQ(packets.size(), 2u);
  auto decoder = OpusDecoder::create(2);
  const auto first = decoder->decode(packets[0].samples.span());
  ASSERT_TRUE(first);
  // Taken before the second decode, which overwrites what `first` views.
  const std::vector<float> copy(first->begin(), first->end());
  const auto second = decoder->decode(packets[1].samples.span());
  ASSERT_TRUE(second);
  EXPECT_EQ(first->data(), second->data());
  EXPECT_NE(std::vector<float>(first->begin(), first->end()), copy);
}

}  // namespace
}  // namespace tarnwick
