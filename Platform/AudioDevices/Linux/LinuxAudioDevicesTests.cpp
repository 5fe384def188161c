// The host's sound devices on each sound server a desktop runs (a private
// user-mode PulseAudio, and PipeWire with WirePlumber and its PulseAudio
// service), with the real audio server hosting the plug-in: the host finds
// the tap and the feed by UID, reads what a program plays to "Speakers" from
// the tap and plays into the feed what a program records from "Microphone",
// and none of that touches the user's default devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include "Platform/AudioDevices/Linux/LinuxAudioDevices.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivatePulseAudio.h"
#include "tests/Support/SanitizerLogs.h"
#include "tests/Support/ToneCheck.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Server = testing::PrivatePulseAudio::Server;
using Clock = std::chrono::steady_clock;

const std::string speakers = "org.tarnwick.audio.speakers";
const std::string speakersTap = "org.tarnwick.audio.speakers-tap";
const std::string microphone = "org.tarnwick.audio.microphone";
const std::string microphoneFeed = "org.tarnwick.audio.microphone-feed";
constexpr std::size_t bufferFrames = 480;

class LinuxAudioDevicesOn : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<testing::PrivatePulseAudio>(GetParam());
    // The user's own devices, chosen as the defaults.
    run({"pactl", "load-module", "module-null-sink", "sink_name=user.speakers"});
    run({"pactl", "set-default-sink", "user.speakers"});
    run({"pactl", "set-default-source", "user.speakers.monitor"});
    std::vector<std::string> command{"env"};
    for (auto& entry : testing::sanitizerEnvironment("tarnwick-audio-server")) command.push_back(std::move(entry));
    command.insert(command.end(), {TARNWICK_AUDIO_SERVER, "--plugin", TARNWICK_AUDIO_MODULE, "--storage",
                                   pulse_->folder() + "/TarnwickAudio.storage"});
    server_ = testing::ChildProcess(command);
    ASSERT_TRUE(testing::waitUntil(
        [&] {
          return devices_->device(speakers) && devices_->device(speakersTap) && devices_->device(microphone) &&
                 devices_->device(microphoneFeed);
        },
        20s));
  }
  void TearDown() override {
    devices_.reset();
    const pid_t pid = server_.pid();
    server_.stop();
    EXPECT_EQ(testing::sanitizerReport("tarnwick-audio-server", pid), "");
  }

  std::string run(const std::vector<std::string>& argv) {
    std::string out;
    pulse_->run(argv, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  std::string defaults() { return run({"pactl", "get-default-sink"}) + " / " + run({"pactl", "get-default-source"}); }

  std::unique_ptr<testing::PrivatePulseAudio> pulse_;
  testing::ChildProcess server_;
  std::unique_ptr<LinuxAudioDevices> devices_ = std::make_unique<LinuxAudioDevices>();
};

// What an input proc received, channel 0, and when the first loud frame came.
class Heard {
 public:
  void add(const float* samples, std::size_t frames, std::uint32_t channels) {
    std::lock_guard guard(mutex_);
    channels_ = channels;
    for (std::size_t f = 0; f < frames; ++f) {
      const float value = samples[f * channels];
      if (!loudAt_ && std::fabs(value) > 0.05f) loudAt_ = Clock::now();
      mono_.push_back(value);
    }
  }
  std::vector<float> mono() const {
    std::lock_guard guard(mutex_);
    return mono_;
  }
  std::uint32_t channels() const {
    std::lock_guard guard(mutex_);
    return channels_;
  }
  std::optional<Clock::time_point> loudAt() const {
    std::lock_guard guard(mutex_);
    return loudAt_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<float> mono_;
  std::uint32_t channels_ = 0;
  std::optional<Clock::time_point> loudAt_;
};

// A loaded machine can stall the sound servers, which then lose sound: a
// take whose pitch is off (a gap in it) is played again, up to three takes.
struct Take {
  double pitch = 0, level = 0;
  std::uint32_t channels = 0;
  double firstSoundMs = -1;  // after the player started
};
Take bestTake(double frequency, const std::function<Take()>& take) {
  Take best;
  for (int attempt = 0; attempt < 3 && std::fabs(best.pitch - frequency) > frequency * 0.01; ++attempt) {
    Take next = take();
    if (std::fabs(next.pitch - frequency) < std::fabs(best.pitch - frequency)) best = next;
  }
  return best;
}

TEST_P(LinuxAudioDevicesOn, ReadsWhatPlaysOnTheSpeakersFromTheTap) {
  const std::string before = defaults();
  const auto tap = devices_->device(speakersTap);
  ASSERT_TRUE(tap);
  // On PipeWire the tap is an internal node, reached natively; there it
  // can't be made the default either (on PulseAudio a user may choose it).
  EXPECT_EQ((*tap & LinuxAudioDevices::internalBit) != 0, GetParam() == Server::pipeWire);
  EXPECT_EQ(devices_->deviceUID(*tap), speakersTap);
  if (GetParam() == Server::pipeWire) {
    EXPECT_FALSE(devices_->setDefaultDevice(DefaultAudioDevice::input, *tap));
  }

  // A program plays 1.5 s of a 1 kHz tone to "Speakers" through libpulse, as
  // any program does (this test's own playback stream, so that the time its
  // first loud frame was handed over is known to the millisecond).
  const auto speakersDevice = devices_->device(speakers);
  ASSERT_TRUE(speakersDevice);
  const Take take = bestTake(1000, [&] {
    Heard heard;
    auto result =
        devices_->startInput(*tap, bufferFrames, [&](const float* samples, std::size_t frames, std::uint32_t channels) {
          heard.add(samples, frames, channels);
        });
    auto* io = std::get_if<std::unique_ptr<AudioIO>>(&result);
    EXPECT_TRUE(io) << std::get<std::int32_t>(result);
    if (!io) return Take{};
    EXPECT_TRUE(testing::waitUntil([&] { return devices_->isRunningSomewhere(*tap).value_or(false); }, 5s));
    std::atomic<bool> playing{false};
    std::atomic<Clock::rep> handedOver{0};  // when the first loud frame was written
    std::size_t frame = 0;                  // on the player's IO thread only
    auto player = devices_->startOutput(
        *speakersDevice, bufferFrames, [&](float* samples, std::size_t frames, std::uint32_t channels) {
          for (std::size_t f = 0; f < frames; ++f) {
            const bool sounding = playing && frame < 72000;
            const float value =
                sounding ? float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(frame++) / 48000)) : 0.0f;
            if (sounding && handedOver == 0) handedOver = Clock::now().time_since_epoch().count();
            for (std::uint32_t c = 0; c < channels; ++c) samples[f * channels + c] = value;
          }
        });
    auto* playerIO = std::get_if<std::unique_ptr<AudioIO>>(&player);
    EXPECT_TRUE(playerIO) << std::get<std::int32_t>(player);
    if (!playerIO) return Take{};
    std::this_thread::sleep_for(300ms);  // both streams run
    playing = true;
    std::this_thread::sleep_for(1800ms);
    playerIO->reset();
    io->reset();
    EXPECT_TRUE(testing::waitUntil([&] { return !devices_->isRunningSomewhere(*tap).value_or(true); }, 5s));
    Take heardTake{};
    heardTake.pitch = testing::frequencyOf(heard.mono(), heardTake.level);
    heardTake.channels = heard.channels();
    if (const auto loud = heard.loudAt(); loud && handedOver != 0)
      heardTake.firstSoundMs =
          std::chrono::duration<double, std::milli>(*loud - Clock::time_point(Clock::duration(handedOver.load())))
              .count();
    return heardTake;
  });
  EXPECT_EQ(take.channels, 2u);
  EXPECT_NEAR(take.pitch, 1000, 10);
  EXPECT_NEAR(take.level, 0.5 / std::sqrt(2.0), 0.03);
  EXPECT_GE(take.firstSoundMs, 0);
  std::printf(
      "%s: Speakers -> the host's tap: first sound %.1f ms after the player wrote it (its own 20 ms buffer "
      "included), %.1f Hz, rms %.4f\n",
      GetParam() == Server::pipeWire ? "PipeWire" : "PulseAudio", take.firstSoundMs, take.pitch, take.level);
  EXPECT_EQ(defaults(), before);
}

TEST_P(LinuxAudioDevicesOn, WhatTheHostPlaysIntoTheFeedIsRecordedFromTheMicrophone) {
  const std::string before = defaults();
  const auto feed = devices_->device(microphoneFeed);
  ASSERT_TRUE(feed);
  EXPECT_EQ((*feed & LinuxAudioDevices::internalBit) != 0, GetParam() == Server::pipeWire);
  if (GetParam() == Server::pipeWire) {
    EXPECT_FALSE(devices_->setDefaultDevice(DefaultAudioDevice::output, *feed));
  }

  const fs::path recording = fs::path(pulse_->folder()) / "recording.raw";
  const Take take = bestTake(700, [&] {
    testing::ChildProcess recorder({"sh", "-c",
                                    "exec parec -d \"$1\" --raw --format=float32le --rate=48000 --channels=1 "
                                    "--latency-msec=20 > \"$2\"",
                                    "sh", microphone, recording.string()});
    // A second recorder in this process, which knows when the sound came.
    Heard heard;
    auto listener = devices_->startInput(*devices_->device(microphone), bufferFrames,
                                         [&](const float* samples, std::size_t frames, std::uint32_t channels) {
                                           heard.add(samples, frames, channels);
                                         });
    std::this_thread::sleep_for(300ms);
    std::atomic<std::uint32_t> channelsSeen{0};
    std::atomic<Clock::rep> handedOver{0};  // when the first frame was written
    std::size_t frame = 0;                  // on the IO thread only
    auto result =
        devices_->startOutput(*feed, bufferFrames, [&](float* samples, std::size_t frames, std::uint32_t channels) {
          channelsSeen = channels;
          if (handedOver == 0) handedOver = Clock::now().time_since_epoch().count();
          for (std::size_t f = 0; f < frames; ++f, ++frame)
            for (std::uint32_t c = 0; c < channels; ++c)
              samples[f * channels + c] = float(0.4 * std::sin(2 * std::numbers::pi * 700 * double(frame) / 48000));
        });
    auto* io = std::get_if<std::unique_ptr<AudioIO>>(&result);
    EXPECT_TRUE(io) << std::get<std::int32_t>(result);
    if (!io) return Take{};
    std::this_thread::sleep_for(1800ms);
    io->reset();
    recorder.stop();
    listener = std::unique_ptr<AudioIO>();  // the second recorder stops
    std::ifstream in(recording, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> recorded(raw.size() / 4);
    if (!recorded.empty()) std::memcpy(recorded.data(), raw.data(), recorded.size() * 4);
    Take recordedTake{};
    recordedTake.pitch = testing::frequencyOf(recorded, recordedTake.level);
    recordedTake.channels = channelsSeen;
    if (const auto loud = heard.loudAt(); loud && handedOver != 0)
      recordedTake.firstSoundMs =
          std::chrono::duration<double, std::milli>(*loud - Clock::time_point(Clock::duration(handedOver.load())))
              .count();
    return recordedTake;
  });
  EXPECT_EQ(take.channels, 1u);
  EXPECT_NEAR(take.pitch, 700, 7);
  EXPECT_NEAR(take.level, 0.4 / std::sqrt(2.0), 0.03);
  EXPECT_GE(take.firstSoundMs, 0);
  std::printf("%s: the host's feed -> Microphone: first sound %.1f ms after the host wrote it, %.1f Hz, rms %.4f\n",
              GetParam() == Server::pipeWire ? "PipeWire" : "PulseAudio", take.firstSoundMs, take.pitch, take.level);
  EXPECT_EQ(defaults(), before);
}

INSTANTIATE_TEST_SUITE_P(SoundServers, LinuxAudioDevicesOn, ::testing::Values(Server::pulseAudio, Server::pipeWire),
                         [](const auto& suite) {
                           return suite.param == Server::pulseAudio ? "PulseAudio" : "PipeWire";
                         });

}  // namespace
}  // namespace tarnwick
