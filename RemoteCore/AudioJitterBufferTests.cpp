/*
 * Tests the jitter buffer through its public calls, with hand-built PCM16 packets and, for Opus,
 * packets from the real encoder. Most PCM tests give each frame its own number as sample value, so
 * what is read back shows exactly which frames were kept, dropped or replaced by silence. A small
 * reader owns the output memory and plays the part of the audio callback. One test runs pushes and
 * reads on two threads; the others are single-threaded and check exact frame and event counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "RemoteCore/AudioJitterBuffer.h"
#include "RemoteCore/AudioPacketEncoder.h"

namespace tarnwick {
namespace {

// A PCM16 packet whose raw sample values are given.
AudioPacket pcm(std::int64_t channels, const std::vector<std::int16_t>& values) {
  // The shifts put the low byte first on any host. The channel count is not checked, so tests can
  // also build packets with 0 or -1 channels.
  std::vector<std::uint8_t> bytes;
  for (auto v : values) {
    const auto u = static_cast<std::uint16_t>(v);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return {AudioFormat::pcm16, 48'000, channels, ByteBuffer(std::move(bytes))};
}

// A mono packet of `frames` frames numbered from `first` (value = frame number).
AudioPacket numberedMono(std::int64_t first, std::int64_t frames) {
  // The modulo keeps the values inside the int16 range. A frame number divisible by 30,000 gives
  // 0, which can't be told from silence.
  std::vector<std::int16_t> values;
  for (std::int64_t i = 0; i < frames; ++i) values.push_back(static_cast<std::int16_t>((first + i) % 30'000));
  return pcm(1, values);
}

// Dividing by a power of two is exact here, so results can be compared with EXPECT_EQ.
float valueOf(std::int64_t frame) { return static_cast<float>(frame % 30'000) / 32'768.0f; }

// The microphone feed's buffer: mono, 48 kHz, 0.04 s target, 0.2 s maximum.
AudioJitterBuffer microphone() { return AudioJitterBuffer(1, 48'000, 0.04, 0.2); }

// Holds the buffer by reference, so the buffer must outlive it. read() returns a reference to
// `out`, which the next read overwrites: check the result before reading again. realFrames()
// counts nonzero samples, which equals frames for mono reads of nonzero data.
struct Reader {
  AudioJitterBuffer& buffer;
  std::vector<float> out;
  // Reads `frames` into one mono buffer, pre-filled with garbage.
  const std::vector<float>& read(std::int64_t frames, std::uint32_t channels = 1) {
    // 99 lies outside the sample range, so a position that read() failed to write shows up as
    // neither sound nor silence.
    out.assign(static_cast<std::size_t>(frames) * channels, 99.0f);
    const AudioBuffer list[] = {{channels, static_cast<std::uint32_t>(out.size() * 4), out.data()}};
    buffer.read(list, frames);
    return out;
  }
  std::int64_t realFrames() const {
    return std::count_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
  }
};

// 0.04 s x 48,000 is 1,920 frames and 0.2 s x 48,000 is 9,600; the ring has room for twice the
// maximum.
TEST(AudioJitterBuffer, HostParameters) {
  auto buffer = microphone();
  EXPECT_EQ(buffer.targetFrames(), 1'920);
  EXPECT_EQ(buffer.maximumFrames(), 9'600);
  EXPECT_EQ(buffer.capacity(), 19'200);
  EXPECT_EQ(buffer.channels(), 1);
}

// Three pushes of 480 make 1,440, short of the 1,920 needed; the fourth reaches it exactly and
// playback begins with the very first frame.
TEST(AudioJitterBuffer, WaitsForTheTargetBeforePlaying) {
  auto buffer = microphone();
  Reader reader{buffer, {}};
  std::int64_t pushed = 1;  // frame 0 would read as silence
  for (int i = 0; i < 3; ++i) {
    buffer.push(numberedMono(pushed, 480));
    pushed += 480;
    reader.read(480);
    EXPECT_EQ(reader.realFrames(), 0);
  }
  // The silent reads took nothing out, so all 3 x 480 frames are still stored.
  EXPECT_EQ(buffer.bufferedFrames(), 1'440);
  buffer.push(numberedMono(pushed, 480));
  const auto& out = reader.read(480);
  EXPECT_EQ(out.front(), valueOf(1));
  EXPECT_EQ(out.back(), valueOf(480));
  EXPECT_EQ(buffer.bufferedFrames(), 1'440);
  EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{0, 0}));
}

TEST(AudioJitterBuffer, UnderrunPlaysSilenceAndRebuffers) {
  auto buffer = microphone();
  Reader reader{buffer, {}};
  buffer.push(numberedMono(1, 1'920));
  // Takes 1,620 of 1,920 frames and leaves 300. The next read still plays these, though they are
  // far below the target, and fills its other 180 frames with silence.
  reader.read(1'620);
  EXPECT_EQ(buffer.bufferedFrames(), 300);
  const auto& out = reader.read(480);
  EXPECT_EQ(out[0], valueOf(1'621));
  EXPECT_EQ(out[299], valueOf(1'920));
  EXPECT_TRUE(std::all_of(out.begin() + 300, out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(buffer.bufferedFrames(), 0);
  EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{1, 0}));
  // Silent until the target is stored again; silence while buffering is no underrun.
  buffer.push(numberedMono(2'000, 1'919));
  // 1,919 frames are one short of the target, so this read stays silent; the single frame pushed
  // next starts playback.
  reader.read(480);
  EXPECT_EQ(reader.realFrames(), 0);
  buffer.push(numberedMono(3'919, 1));
  reader.read(480);
  EXPECT_EQ(reader.out[0], valueOf(2'000));
  // The underrun was already collected by the earlier takeCounts(), and the waiting since then
  // added none.
  EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{0, 0}));
}

TEST(AudioJitterBuffer, OverflowKeepsTheNewestTargetFrames) {
  auto buffer = microphone();
  Reader reader{buffer, {}};
  buffer.push(numberedMono(1, 9'500));
  buffer.push(numberedMono(9'501, 480));  // 9,980 > 9,600: the 8,060 oldest go
  EXPECT_EQ(buffer.bufferedFrames(), 1'920);
  EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{0, 1}));
  const auto& out = reader.read(1'920);
  // Frames 1 to 8,060 were dropped, so 8,061 is the oldest left.
  EXPECT_EQ(out.front(), valueOf(8'061));
  EXPECT_EQ(out[1'440], valueOf(9'501));  // the newest 480 are the pushed frames
  EXPECT_EQ(out.back(), valueOf(9'980));
}

// The 30 frames stored beforehand must vanish in each case, since the packet alone fills the
// maximum of 50. The lengths cover one frame too many, more than the ring's 100 slots, and more
// than twice that. Both stereo channels hold the same value, so the down-mix leaves the numbers
// unchanged.
TEST(AudioJitterBuffer, PacketLongerThanTheMaximumKeepsItsNewestFrames) {
  struct Case {
    std::int64_t channels;  // of the packet; the buffer is mono
    std::int64_t frames;
  } cases[] = {{1, 51}, {1, 150}, {1, 250}, {2, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " x " << c.frames);
    auto buffer = AudioJitterBuffer(1, 1'000, 0.01, 0.05);  // target 10, maximum 50, capacity 100
    Reader reader{buffer, {}};
    buffer.push(numberedMono(1, 30));
    std::vector<std::int16_t> values;  // frame f of the packet is 101 + f in every channel
    for (std::int64_t f = 0; f < c.frames; ++f) values.insert(values.end(), c.channels, std::int16_t(101 + f));
    buffer.push(pcm(c.channels, values));
    EXPECT_EQ(buffer.bufferedFrames(), 50);
    EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{0, 1}));
    const auto& out = reader.read(100);
    // A packet of 150 frames carries 101 to 250, and its newest 50 are 201 to 250: 101 + 150 - 50
    // = 201.
    EXPECT_EQ(out.front(), valueOf(101 + c.frames - 50));
    EXPECT_EQ(out[49], valueOf(100 + c.frames));  // the packet's last frame
    EXPECT_EQ(out[50], 0.0f);
  }
}

TEST(AudioJitterBuffer, TargetDeeperThanTheMaximumIsHeldToIt) {
  // A target of 0.5 s with a maximum of 0.2 s: without the limit the overflow
  // drop would be negative and replay stale frames.
  AudioJitterBuffer buffer(1, 48'000, 0.5, 0.2);
  EXPECT_EQ(buffer.targetFrames(), 9'600);
  Reader reader{buffer, {}};
  buffer.push(numberedMono(1, 9'600));
  buffer.push(numberedMono(9'601, 480));
  // The drop is 9,600 + 480 - 9,600 = 480, exactly the size of the new packet, so the buffer stays
  // full and frame 481 becomes the oldest.
  EXPECT_EQ(buffer.bufferedFrames(), 9'600);
  EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{0, 1}));
  const auto& out = reader.read(9'600);
  EXPECT_EQ(out.front(), valueOf(481));
  EXPECT_EQ(out.back(), valueOf(10'080));
}

TEST(AudioJitterBuffer, PCM16Scaling) {
  // A target of 0 lets the four samples play without any buffering.
  AudioJitterBuffer buffer(1, 48'000, 0, 0.2);
  Reader reader{buffer, {}};
  buffer.push(pcm(1, {-32'768, 32'767, 1, -1}));
  const auto& out = reader.read(4);
  // The scale is 1 / 32,768, so the lowest value reaches -1 exactly while the highest, 32,767,
  // stays just below 1. These results are exact in float.
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 0.999969482421875f);
  EXPECT_EQ(out[2], 3.0517578125e-05f);
  EXPECT_EQ(out[3], -3.0517578125e-05f);
}

TEST(AudioJitterBuffer, DropsPacketsWithoutAWholeFrame) {
  auto buffer = microphone();
  std::vector<std::uint8_t> bytes(961, 0x10);
  buffer.push({AudioFormat::pcm16, 48'000, 1, ByteBuffer(std::move(bytes))});
  EXPECT_EQ(buffer.bufferedFrames(), 480);  // the odd byte is ignored
  buffer.push(pcm(0, {1, 2, 3, 4}));
  buffer.push(pcm(-1, {1, 2, 3, 4}));
  // Two samples are 4 bytes, but a frame of three channels needs 6, so the division gives no
  // frame.
  buffer.push(pcm(3, {1, 2}));
  buffer.push(pcm(1, {}));
  // None of these three Opus packets may add frames: one is empty, one claims 7 channels and one
  // has a payload that must not decode.
  buffer.push({AudioFormat::opus, 48'000, 1, ByteBuffer()});
  buffer.push({AudioFormat::opus, 48'000, 7, ByteBuffer::copy(std::string_view("xx"))});
  buffer.push({AudioFormat::opus, 48'000, 1, ByteBuffer(std::vector<std::uint8_t>{0x03, 0xFF})});
  EXPECT_EQ(buffer.bufferedFrames(), 480);
  // A dropped packet is neither an overflow nor an underrun.
  EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{0, 0}));
}

TEST(AudioJitterBuffer, ChannelMappingOnTheWayIn) {
  // Packet frames hold channel c of frame i as 1000 x (c + 1) + i.
  struct Case {
    std::int64_t stored, packet;
    std::vector<std::int16_t> expected;  // stored frames 0 and 1, interleaved
  };
  const Case cases[] = {
      {1, 1, {1000, 1001}},
      {2, 2, {1000, 2000, 1001, 2001}},
      {1, 2, {1500, 1501}},                          // down-mix: the mean
      {1, 3, {2000, 2001}},                          // (1000 + 2000 + 3000) / 3
      {3, 2, {1000, 2000, 2000, 1001, 2001, 2001}},  // last packet channel repeated
      {2, 3, {1000, 2000, 1001, 2001}},              // extra packet channel ignored
      {3, 1, {1000, 1000, 1000, 1001, 1001, 1001}},  // mono to every channel
  };
  for (const auto& c : cases) {
    AudioJitterBuffer buffer(c.stored, 48'000, 0, 0.2);
    std::vector<std::int16_t> values;
    for (int i = 0; i < 2; ++i) {
      for (int ch = 0; ch < c.packet; ++ch) values.push_back(static_cast<std::int16_t>(1000 * (ch + 1) + i));
    }
    buffer.push(pcm(c.packet, values));
    Reader reader{buffer, {}};
    // Reading with as many channels as are stored copies the ring unchanged, so the result shows
    // just the mapping done by push().
    const auto& out = reader.read(2, static_cast<std::uint32_t>(c.stored));
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The comparison tolerates the rounding that dividing by the channel count can bring.
      EXPECT_FLOAT_EQ(out[i], c.expected[i] / 32'768.0f) << c.stored << " <- " << c.packet << " at " << i;
    }
  }
}

TEST(AudioJitterBuffer, ChannelMappingOnTheWayOut) {
  AudioJitterBuffer buffer(2, 48'000, 0, 0.2);
  buffer.push(pcm(2, {100, 200, 101, 201}));
  // One buffer of 3 channels: stored channels 0, 1, then 1 repeated.
  {
    // Two frames of three channels are 6 floats, or 24 bytes.
    std::vector<float> out(6);
    const AudioBuffer list[] = {{3, 24, out.data()}};
    buffer.read(list, 2);
    EXPECT_EQ(out, (std::vector<float>{100 / 32'768.0f, 200 / 32'768.0f, 200 / 32'768.0f, 101 / 32'768.0f,
                                       201 / 32'768.0f, 201 / 32'768.0f}));
  }
  // Separate mono buffers get stored channel b in buffer b; one without memory is skipped.
  buffer.push(pcm(2, {100, 200, 101, 201}));
  // Three frames are asked for but two are stored, so the last 9 in each filled buffer must turn
  // into 0.
  std::vector<float> left(3, 9.0f), right(3, 9.0f), third(3, 9.0f);
  // The position in the list picks the stored channel, and the buffer without memory still takes
  // up position 1.
  const AudioBuffer list[] = {{1, 12, left.data()}, {1, 12, nullptr}, {1, 12, right.data()}, {1, 12, third.data()}};
  buffer.read(list, 3);
  EXPECT_EQ(left, (std::vector<float>{100 / 32'768.0f, 101 / 32'768.0f, 0}));
  EXPECT_EQ(right, (std::vector<float>{200 / 32'768.0f, 201 / 32'768.0f, 0}));  // index 2 -> last stored channel
  EXPECT_EQ(third, right);
}

// Both mappings in a row: the push stores the mean, (1,000 + 3,000) / 2 = 2,000, and the read
// repeats it in both output channels.
TEST(AudioJitterBuffer, StereoPacketIntoMonoBufferReadAsStereo) {
  auto buffer = AudioJitterBuffer(1, 48'000, 0, 0.2);
  buffer.push(pcm(2, {1000, 3000}));
  Reader reader{buffer, {}};
  const auto& out = reader.read(1, 2);
  EXPECT_EQ(out[0], 2000 / 32'768.0f);
  EXPECT_EQ(out[1], out[0]);
}

TEST(AudioJitterBuffer, CountsAndReset) {
  auto buffer = microphone();
  Reader reader{buffer, {}};
  buffer.push(numberedMono(1, 2'000));
  reader.read(2'400);                   // plays 2,000, one underrun
  // 9,700 is 100 more than the maximum, so this overflows although the buffer was just played
  // empty.
  buffer.push(numberedMono(1, 9'700));  // one overflow
  EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{1, 1}));
  EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{0, 0}));

  // 9,600 frames are stored, well over the target, so this read starts playback; the reset below
  // then has a playing state to clear.
  reader.read(480);                     // playing again
  buffer.push(numberedMono(1, 9'700));  // overflow
  buffer.reset();
  EXPECT_EQ(buffer.bufferedFrames(), 0);
  // 1,000 frames are below the target. Were the buffer still playing after the reset, the next
  // read would return them instead of silence.
  buffer.push(numberedMono(50, 1'000));
  reader.read(480);
  EXPECT_EQ(reader.realFrames(), 0);  // buffering again after the reset
  // 1,000 + 920 is exactly the target of 1,920.
  buffer.push(numberedMono(1'050, 920));
  reader.read(480);
  EXPECT_EQ(reader.out[0], valueOf(50));
  EXPECT_EQ(buffer.takeCounts(), (AudioJitterBuffer::Counts{0, 1}));  // the reset cleared no count
}

// Switching from stereo to mono and back makes the buffer replace its decoder twice. The stored
// layout stays stereo throughout, so mono packets are spread to both channels.
TEST(AudioJitterBuffer, DecodesOpusPacketsAndFollowsChannelChanges) {
  AudioJitterBuffer buffer(2, 48'000, 0.01, 0.2);
  AudioPacketEncoder stereo(AudioFormat::opus, 2, 128'000);
  AudioPacketEncoder mono(AudioFormat::opus, 1, 64'000);
  // Both hold 2,400 frames, a whole number of packets, so the encoders keep no remainder and the
  // frame counts below can be exact.
  std::vector<float> stereoSamples(4'800), monoSamples(2'400);
  for (std::size_t f = 0; f < 2'400; ++f) {
    const float s = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(f) / 48'000));
    stereoSamples[2 * f] = s;
    stereoSamples[2 * f + 1] = 0;
    monoSamples[f] = s;
  }
  for (const auto& p : stereo.encode(stereoSamples.data(), stereoSamples.size())) buffer.push(p);
  EXPECT_EQ(buffer.bufferedFrames(), 2'400);
  for (const auto& p : mono.encode(monoSamples.data(), monoSamples.size())) buffer.push(p);
  EXPECT_EQ(buffer.bufferedFrames(), 4'800);
  for (const auto& p : stereo.encode(stereoSamples.data(), stereoSamples.size())) buffer.push(p);
  EXPECT_EQ(buffer.bufferedFrames(), 7'200);

  Reader reader{buffer, {}};
  // The total of 7,200 frames is under the maximum of 9,600, so all three runs are still there,
  // each 2,400 frames long.
  const auto& out = reader.read(7'200, 2);
  double leftEnergy = 0, rightEnergy = 0, monoDifference = 0;
  // Looks at the second half of the first stereo run, away from the start of the stream. The right
  // channel went in silent, so its energy should be a tiny part of the left's.
  for (std::size_t f = 1'200; f < 2'400; ++f) {
    leftEnergy += out[2 * f] * out[2 * f];
    rightEnergy += out[2 * f + 1] * out[2 * f + 1];
  }
  // The mono run fills frames 2,400 to 4,799; this is its second half.
  for (std::size_t f = 3'600; f < 4'800; ++f) monoDifference += std::abs(out[2 * f] - out[2 * f + 1]);
  EXPECT_GT(leftEnergy, 100 * rightEnergy);  // the stereo stream kept its channels apart
  EXPECT_LT(monoDifference, 1e-3);           // the mono stream went to both channels
}

// The cases are no channel, a maximum below one frame, an infinite maximum, a NaN target, and a
// depth that fits int64 by itself but not once multiplied by the channels. A negative target is
// accepted and becomes 0.
TEST(AudioJitterBuffer, RejectsImpossibleParameters) {
  EXPECT_THROW(AudioJitterBuffer(0, 48'000, 0.04, 0.2), std::invalid_argument);
  EXPECT_THROW(AudioJitterBuffer(1, 48'000, 0.04, 0.00001), std::invalid_argument);
  EXPECT_THROW(AudioJitterBuffer(1, 48'000, 0.04, std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_THROW(AudioJitterBuffer(1, 48'000, std::numeric_limits<double>::quiet_NaN(), 0.2), std::invalid_argument);
  EXPECT_THROW(AudioJitterBuffer(1 << 20, 48'000, 0.04, 1e12), std::invalid_argument);
  EXPECT_EQ(AudioJitterBuffer(1, 48'000, -1, 0.2).targetFrames(), 0);
}

TEST(AudioJitterBuffer, PushAndReadFromDifferentThreads) {
  auto buffer = microphone();
  std::atomic<bool> done{false};
  // The thread captures `buffer` and `done` by reference, so it must be joined before they go out
  // of scope. A failed ASSERT_TRUE returns from this lambda only; the pushes carry on.
  std::thread reader([&] {
    std::vector<float> out(480);
    const AudioBuffer list[] = {{1, 1'920, out.data()}};
    while (!done) {
      buffer.read(list, 480);
      for (float v : out) ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
    }
  });
  // Neither side is paced, so overflows and underruns vary from run to run. Only what holds for
  // any interleaving is checked: the sample range and the maximum.
  for (int i = 0; i < 5'000; ++i) buffer.push(numberedMono(i, 480));
  done = true;
  reader.join();
  EXPECT_LE(buffer.bufferedFrames(), buffer.maximumFrames());
}

}  // namespace
}  // namespace tarnwick
