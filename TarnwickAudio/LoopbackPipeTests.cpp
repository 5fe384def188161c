// The pipes' window rule and the IO path through the driver.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "TarnwickAudio/DriverTestSupport.h"

namespace tarnwick::audio::testing {
namespace {

// Frame f of a ramp with c channels: f * 10 + channel + 1, so every sample is
// distinct and non-zero.
std::vector<float> ramp(uint32_t firstFrame, uint32_t frames, uint32_t channels) {
  // The frame number wraps at 100000, which keeps values below one million, where a float still
  // holds each whole number exactly. Tests can therefore compare samples for equality.
  std::vector<float> samples(size_t(frames) * channels);
  for (uint32_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c)
      samples[size_t(f) * channels + c] = float((firstFrame + f) % 100000) * 10 + c + 1;
  return samples;
}

// Runs a two-channel pipe directly, without a driver, so start times and gains reach it unchanged.
class Pipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pipe_.allocate(std::calloc)); }

  std::vector<float> read(double start, uint32_t frames) {
    // The buffer starts at -1, a value neither silence nor a ramp contains, so a frame that
    // readInput failed to fill would show up.
    std::vector<float> samples(size_t(frames) * 2, -1.0f);
    pipe_.readInput(start, frames, samples.data());
    return samples;
  }
  void write(uint32_t start, uint32_t frames) { pipe_.writeMix(start, frames, ramp(start, frames, 2).data(), 1.0f); }

  LoopbackPipe pipe_{2};
};

// The write position starts at 0, so even time 0 is not yet below it and the zero-filled ring is
// not consulted.
TEST_F(Pipe, SilenceBeforeTheFirstWrite) { EXPECT_EQ(read(0, 16), std::vector<float>(32, 0.0f)); }

// After 70000 frames the window is [4464, 70000), as 70000 - 65536 = 4464. The cases read inside
// it, across both of its edges and wholly outside it.
TEST_F(Pipe, WindowRule) {
  // Write 70000 frames in cycles of 500, as an IO thread would.
  for (uint32_t t = 0; t < 70000; t += 500) write(t, 500);
  ASSERT_EQ(pipe_.writeSampleTime(), 70000.0);

  struct Case {
    const char* what;
    double start;
    uint32_t frames;
    double firstValid, endValid;  // frames in [firstValid, endValid) are copied
  };
  // The last condition in the loop below applies the old edge to each case, so firstValid may be
  // 0. The end of 69999.5 still admits frame 69999, the last one written.
  const Case cases[] = {
      {"inside", 60000, 100, 60000, 60100},
      {"straddling the old edge", 70000 - 65536 - 10, 20, 70000 - 65536, 70000},
      {"straddling the write position", 69990, 20, 0, 69999.5},
      {"at the write position", 70000, 10, 0, 0},
      {"far behind", 100, 10, 0, 0},
      {"negative times", -5, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> got = read(c.start, c.frames);
    // The expected ramp starts at 0 for a negative start, which does no harm because none of the
    // frames in that case is valid and only silence is compared.
    const std::vector<float> copied = ramp(uint32_t(std::max(c.start, 0.0)), c.frames, 2);
    for (uint32_t i = 0; i < c.frames; ++i) {
      const double t = c.start + i;
      const bool valid = t >= c.firstValid && t < c.endValid && t >= 70000 - 65536;
      for (uint32_t ch = 0; ch < 2; ++ch)
        EXPECT_EQ(got[i * 2 + ch], valid ? copied[i * 2 + ch] : 0.0f) << "frame " << t;
    }
  }
}

// Of the 8 frames at times -3 to 4, the first 3 are dropped and 5 are stored, so the write
// position becomes -3 + 8 = 5. The expected samples start at index 6, which is 3 frames of 2
// channels.
TEST_F(Pipe, NegativeStartSkipsTheNegativeFrames) {
  pipe_.writeMix(-3, 8, ramp(0, 8, 2).data(), 1.0f);
  EXPECT_EQ(pipe_.writeSampleTime(), 5.0);
  const std::vector<float> got = read(0, 5);
  const std::vector<float> written = ramp(0, 8, 2);
  EXPECT_EQ(got, std::vector<float>(written.begin() + 6, written.end()));
}

TEST_F(Pipe, NonFiniteStartLeavesThePipeAlone) {
  write(0, 100);
  for (double start : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    // With a gain of 0, a write that wrongly went ahead would put zeros in the ring, which the
    // final comparison with the first ramp would reveal.
    pipe_.writeMix(start, 10, ramp(0, 10, 2).data(), 0.0f);
    EXPECT_EQ(pipe_.writeSampleTime(), 100.0);
    // Reads at such times give silence because no comparison with NaN holds and the infinities lie
    // outside the window.
    EXPECT_EQ(read(start, 4), std::vector<float>(8, 0.0f));
  }
  EXPECT_EQ(read(0, 100), ramp(0, 100, 2));
}

TEST_F(Pipe, HugeTimesWrapWithoutOverflow) {
  // Times beyond any integer type convert without undefined behaviour.
  pipe_.writeMix(1e30, 4, ramp(0, 4, 2).data(), 1.0f);
  // Adding 4 to 1e30 is lost in rounding, so the write position equals the start.
  EXPECT_EQ(pipe_.writeSampleTime(), 1e30);
  const double start = 1e15;  // still exact to the frame
  // This start lies before the previous write position, so no gap is cleared and the position
  // moves back to 1e15 + 4, which puts the four frames inside the window.
  pipe_.writeMix(start, 4, ramp(0, 4, 2).data(), 1.0f);
  EXPECT_EQ(read(start, 4), ramp(0, 4, 2));
}

// The second write starts at 66036 and must clear frames 1000 to 66035. Frames 65936 to 66035
// share ring places 400 to 499 with the first write, so without the clearing its sound would be
// heard there.
TEST_F(Pipe, AWriterThatSkippedTimeLeavesNoOlderSoundInTheWindow) {
  write(0, 1000);
  write(65536 + 500, 100);  // frames 1000..66036 were never written this time round
  const std::vector<float> gap = read(65536 + 400, 100);
  EXPECT_EQ(gap, std::vector<float>(200, 0.0f));
}

TEST_F(Pipe, ConcurrentWriterAndReaderSeeWholeFrames) {
  // A writer and a reader on two threads, as the IO threads run them; every
  // frame read is either silence or exactly what was written for its time.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t t = 0; t < 200000; t += 480) write(t, 480);
    done = true;
  });
  bool consistent = true;
  while (!done) {
    const double w = pipe_.writeSampleTime();
    // Starting 960 frames behind the write position and reading 480 keeps the reader within
    // written frames and far from the old edge, while the writer goes on.
    const double start = std::max(0.0, w - 960);
    const std::vector<float> got = read(start, 480);
    for (uint32_t i = 0; i < 480; ++i) {
      const uint32_t t = uint32_t(start) + i;
      if (got[i * 2] != 0.0f && got[i * 2] != float(t % 100000) * 10 + 1) consistent = false;
    }
  }
  // The thread must be joined before the test returns, as it uses the fixture's pipe and the local
  // flag.
  writer.join();
  EXPECT_TRUE(consistent);
}

// Sends samples through doIOOperation, so device lookup, direction, gain and the choice of pipe
// are tested together with the ring.
class DriverIO : public DriverTest {
 protected:
  void SetUp() override { ASSERT_EQ(initialize(), 0); }

  // WriteMix takes its time from outputTime and ReadInput from inputTime, so each helper fills
  // only the one its operation uses.
  OSStatus writeMix(AudioObjectID device, double start, std::vector<float> samples, uint32_t frames) {
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.outputTime.sampleTime = start;
    return driver_.doIOOperation(device, kAudioServerPlugInIOOperationWriteMix, frames, &cycle, samples.data());
  }
  std::vector<float> readInput(AudioObjectID device, double start, uint32_t frames, uint32_t channels) {
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.inputTime.sampleTime = start;
    std::vector<float> samples(size_t(frames) * channels, -1.0f);
    EXPECT_EQ(driver_.doIOOperation(device, kAudioServerPlugInIOOperationReadInput, frames, &cycle, samples.data()), 0);
    return samples;
  }
};

// A volume of 0.5 gives a gain of 0.5 * 0.5 = 0.25, so 8 is read back as 2. The muted write still
// moves the position from 2 to 3, so the tap's timeline continues through silence.
TEST_F(DriverIO, SpeakersAreScaledByVolumeAndMute) {
  ASSERT_EQ(setFloat(speakersVolume, kAudioLevelControlPropertyScalarValue, 0.5f), 0);
  ASSERT_EQ(writeMix(speakersDevice, 0, {1.0f, -2.0f, 4.0f, 8.0f}, 2), 0);
  EXPECT_EQ(readInput(speakersTapDevice, 0, 2, 2), (std::vector<float>{0.25f, -0.5f, 1.0f, 2.0f}));

  const uint32_t on = 1;
  ASSERT_EQ(set(speakersMute, kAudioBooleanControlPropertyValue, &on), 0);
  ASSERT_EQ(writeMix(speakersDevice, 2, {1.0f, 1.0f}, 1), 0);
  EXPECT_EQ(driver_.pipe(PipeId::sound).writeSampleTime(), 3.0);
  EXPECT_EQ(readInput(speakersTapDevice, 2, 1, 2), (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(DriverIO, SilencedSpeakersWriteZerosWhateverTheApplicationPlays) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> played = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0f};
  struct Case {
    const char* what;
    float volume;
    uint32_t mute;
  };
  // The last volume is not 0 itself, but its square of 1e-60 is below the smallest float and
  // becomes 0. Infinity or NaN times 0 would be NaN, so the pipe has to write zeros without
  // multiplying.
  const Case cases[] = {{"muted", 1.0f, 1}, {"volume 0", 0.0f, 0}, {"volume too low for a float gain", 1e-30f, 0}};
  double start = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setFloat(speakersVolume, kAudioLevelControlPropertyScalarValue, c.volume), 0);
    ASSERT_EQ(set(speakersMute, kAudioBooleanControlPropertyValue, &c.mute), 0);
    ASSERT_EQ(writeMix(speakersDevice, start, played, 2), 0);
    EXPECT_EQ(readInput(speakersTapDevice, start, 2, 2), std::vector<float>(4, 0.0f));
    start += 2;
  }
}

// Volume and mute belong to the speakers, so the feed passes at a gain of 1. The sound pipe's
// position staying at 0 shows that the two pipes are separate.
TEST_F(DriverIO, TheFeedIsNeverScaled) {
  ASSERT_EQ(setFloat(speakersVolume, kAudioLevelControlPropertyScalarValue, 0.1f), 0);
  const uint32_t on = 1;
  ASSERT_EQ(set(speakersMute, kAudioBooleanControlPropertyValue, &on), 0);
  ASSERT_EQ(writeMix(microphoneFeedDevice, 100, {0.5f, -0.75f, 1.0f}, 3), 0);
  EXPECT_EQ(readInput(microphoneDevice, 100, 3, 1), (std::vector<float>{0.5f, -0.75f, 1.0f}));
  EXPECT_EQ(driver_.pipe(PipeId::sound).writeSampleTime(), 0.0);
}

// An operation in the wrong direction succeeds without effect: the buffer keeps its -1 and the
// position stays at 2 instead of moving to 11. A missing buffer or an object that is not a device
// is an error, while an unknown operation is ignored.
TEST_F(DriverIO, WrongDirectionsAndBadArguments) {
  ASSERT_EQ(writeMix(speakersDevice, 0, {1, 1, 1, 1}, 2), 0);
  // ReadInput on an output device and WriteMix on an input device do nothing.
  EXPECT_EQ(readInput(speakersDevice, 0, 2, 2), std::vector<float>(4, -1.0f));
  ASSERT_EQ(writeMix(speakersTapDevice, 10, {1, 1}, 1), 0);
  EXPECT_EQ(driver_.pipe(PipeId::sound).writeSampleTime(), 2.0);

  AudioServerPlugInIOCycleInfo cycle{};
  EXPECT_EQ(driver_.doIOOperation(speakersDevice, kAudioServerPlugInIOOperationWriteMix, 1, &cycle, nullptr),
            kAudioHardwareBadObjectError);
  float frame[2] = {};
  EXPECT_EQ(driver_.doIOOperation(speakersStream, kAudioServerPlugInIOOperationWriteMix, 1, &cycle, frame),
            kAudioHardwareBadObjectError);
  EXPECT_EQ(driver_.doIOOperation(speakersDevice, TW_FOURCC('m', 'i', 'x', 'o'), 1, &cycle, frame), 0);
}

}  // namespace
}  // namespace tarnwick::audio::testing
