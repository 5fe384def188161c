// The sound bridge against a private PulseAudio with the real audio plug-in
// host: installing the plug-in publishes its devices, a session switches the
// defaults to them and gives the user's back, a tone played by an
// application reaches the device as audio messages, and the device's
// microphone is recorded by an application from "Microphone".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>

#include "Base/ManualQueue.h"
#include "Base/ThreadQueue.h"
#include "Platform/AudioDevices/Linux/LinuxAudioDevices.h"
#include "Platform/Extensions/Linux/SupervisedExtensionRequests.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/Testing/SentMessages.h"
#include "TarnwickHost/Bridging/AudioDriver.h"
#include "TarnwickHost/Bridging/MacAudio.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivatePulseAudio.h"
#include "tests/Support/SanitizerLogs.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A tone of 48 kHz float32 frames, one frequency per channel.
void writeTone(const fs::path& path, std::vector<double> frequencies, double seconds) {
  std::vector<float> samples;
  for (std::size_t f = 0; f < std::size_t(seconds * 48000); ++f)
    for (double frequency : frequencies)
      samples.push_back(float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(f) / 48000)));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), long(samples.size() * 4));
}

// Frequency from zero crossings over the longest stretch without silence, so
// a dropout under load does not count as a lower pitch.
double frequency(const std::vector<float>& mono) {
  std::size_t bestStart = 0, bestLength = 0, start = 0, quiet = 0;
  for (std::size_t i = 0; i < mono.size(); ++i) {
    quiet = std::fabs(mono[i]) < 0.02f ? quiet + 1 : 0;
    if (quiet > 48) start = i + 1;  // a millisecond of silence breaks the stretch
    if (i + 1 - start > bestLength) bestStart = start, bestLength = i + 1 - start;
  }
  std::size_t crossings = 0;
  for (std::size_t i = bestStart + 1; i < bestStart + bestLength; ++i) crossings += (mono[i - 1] < 0) != (mono[i] < 0);
  return bestLength < 4800 ? 0 : double(crossings) / 2 / (double(bestLength) / 48000);
}

using Server = testing::PrivatePulseAudio::Server;

// The log lines of the driver (on the test's queue) and of the sound bridge
// (on its own queue), in order.
class LogLines {
 public:
  void add(std::string_view line) {
    std::lock_guard guard(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> all() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  bool contains(std::string_view line) const {
    std::lock_guard guard(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The plug-in host's sanitizer reports go to the kept sanitizer logs under
// this name (in a sanitizer build).
constexpr const char* audioServerLog = "tarnwick-audio-server-bridging";

// Once against PulseAudio itself and once against PipeWire's PulseAudio service.
class SoundBridgingPulse : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    serverLogsBefore_ = audioServerLogs();
    pulse_ = std::make_unique<testing::PrivatePulseAudio>(GetParam());
    // The user's own devices before any session.
    pulse_->run({"pactl", "load-module", "module-null-sink", "sink_name=builtin-speakers"});
    pulse_->run({"pactl", "set-default-sink", "builtin-speakers"});
    pulse_->run({"pactl", "set-default-source", "builtin-speakers.monitor"});
    const fs::path installed = fs::path(pulse_->folder()) / "data/tarnwick/TarnwickAudio.driver";
    // env runs the plug-in host in its own process, with the sanitizer's log.
    std::vector<std::string> command{"env"};
    for (auto& entry : testing::sanitizerEnvironment(audioServerLog)) command.push_back(std::move(entry));
    command.insert(command.end(), {TARNWICK_AUDIO_SERVER, "--plugin", (installed / "TarnwickAudio.so").string(),
                                   "--storage", pulse_->folder() + "/TarnwickAudio.storage"});
    host_ = std::make_unique<SupervisedExtensionRequests>(
        main_,
        std::vector<SupervisedExtensionRequests::Extension>{
            {std::string(AudioDriver::plugInHostIdentifier), "tarnwick-audio-server-test", std::move(command),
             [this] {
               return devices_.device(std::string(AudioRouting::speakersUID)) &&
                      devices_.device(std::string(AudioRouting::microphoneUID));
             }}},
        SupervisedExtensionRequests::Supervisor::childOnly);
    driver_ = std::make_unique<AudioDriver>(main_, devices_, *host_,
                                            AudioDriver::Locations{installed, fs::path(TARNWICK_AUDIO_BUNDLE)},
                                            [this](std::string_view l) { log_.add(l); });
  }

  // The plug-in host has stopped once the driver and its supervisor are gone:
  // it left no sanitizer report.
  void TearDown() override {
    driver_.reset();
    host_.reset();
    for (const auto& [pid, path] : audioServerLogs())
      if (!serverLogsBefore_.count(pid)) {
        EXPECT_EQ(testing::sanitizerReport(audioServerLog, pid), "") << path;
      }
  }
  // The plug-in host's sanitizer logs, by process.
  static std::map<pid_t, std::string> audioServerLogs() {
    std::map<pid_t, std::string> logs;
    const char* folder = std::getenv("TARNWICK_SANITIZER_LOG_DIR");
    if (!folder || !*folder) return logs;
    const std::string prefix = std::string(audioServerLog) + ".";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
        logs.emplace(pid_t(std::atoi(name.c_str() + prefix.size())), entry.path().string());
    }
    return logs;
  }

  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    return testing::waitUntil(
        [&] {
          main_.runUntilIdle();
          main_.advance(seconds(0.02));
          return done();
        },
        limit);
  }
  std::string pactl(const std::vector<std::string>& argv) {
    std::string out;
    std::vector<std::string> full{"pactl"};
    full.insert(full.end(), argv.begin(), argv.end());
    pulse_->run(full, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  LogLines log_;  // before what logs to it
  std::unique_ptr<testing::PrivatePulseAudio> pulse_;
  ManualQueue main_;
  LinuxAudioDevices devices_;  // connects at its first use, once the server runs
  std::unique_ptr<SupervisedExtensionRequests> host_;
  std::unique_ptr<AudioDriver> driver_;
  MemorySettingsStore settings_;
  FakeNetworkInterfaces interfaces_;
  std::map<pid_t, std::string> serverLogsBefore_;
};

// The frames of the audio messages sent on `connection`, as floats, channel 0.
std::vector<float> soundSent(const FakeConnection& connection, std::size_t& packets) {
  std::vector<float> mono;
  const auto audio = testing::sent<HostMessage::Audio>(connection);
  packets = audio.size();
  for (const auto& message : audio) {
    const auto& s = message.packet.samples;
    for (std::size_t i = 0; i + 1 < s.size(); i += 4)
      mono.push_back(float(std::int16_t(s.data()[i] | s.data()[i + 1] << 8)) / 32768.0f);
  }
  return mono;
}

TEST_P(SoundBridgingPulse, InstallRouteCarryTheSoundAndFeedTheMicrophone) {
  using Kind = AudioDriver::State::Kind;
  ASSERT_EQ(driver_->state().kind, Kind::notInstalled);
  driver_->install();
  ASSERT_TRUE(pump([&] { return driver_->state().kind != Kind::installing; }, 40s))
      << ::testing::PrintToString(log_.all());
  ASSERT_EQ(driver_->state().kind, Kind::active) << ::testing::PrintToString(log_.all());
  EXPECT_EQ(log_.all().back(), "Audio driver install: done");

  auto connection = std::make_shared<FakeConnection>();
  auto channel = MessageChannel::make(connection, settings_, interfaces_, std::make_shared<ManualQueue>());
  MacAudio audio(devices_, settings_, [this](std::string_view l) { log_.add(l); });
  audio.start(channel, HostFeatures::macSound | HostFeatures::microphone);
  ASSERT_TRUE(testing::waitUntil([&] { return pactl({"get-default-sink"}) == AudioRouting::speakersUID; }, 10s));
  // The input is switched right after the outputs.
  EXPECT_TRUE(testing::waitUntil([&] { return pactl({"get-default-source"}) == AudioRouting::microphoneUID; }, 10s));
  EXPECT_EQ(settings_.text("restoreOutputDevice"), "builtin-speakers");

  // A level meter records the monitor of "Speakers" before anything plays
  // (as the desktop's sound settings do); it must not keep the tone away.
  testing::ChildProcess meter({"sh", "-c", "exec parec -d \"$1\" --raw --latency-msec=20 > /dev/null", "sh",
                               std::string(AudioRouting::speakersUID) + ".monitor"});
  std::this_thread::sleep_for(500ms);

  // An application plays a tone to the default output: it reaches the device.
  const fs::path tone = fs::path(pulse_->folder()) / "tone.raw";
  writeTone(tone, {1000, 500}, 1.5);
  ASSERT_EQ(pulse_->run({"sh", "-c", "pacat -p --raw --format=float32le --rate=48000 --channels=2 < \"$1\"", "sh",
                         tone.string()}),
            0);
  std::size_t packets = 0;
  ASSERT_TRUE(testing::waitUntil([&] { return soundSent(*connection, packets).size() > 48000; }, 10s));
  const auto sound = soundSent(*connection, packets);
  EXPECT_NEAR(frequency(sound), 1000, 15) << packets << " packets";

  meter.stop();

  // An application records from "Microphone": the device is asked, and what it sends is recorded. The
  // recorder asks for a low latency, so stopping it does not lose a large fragment's worth of the end.
  const fs::path recording = fs::path(pulse_->folder()) / "recording.raw";
  testing::ChildProcess recorder(
      {"sh", "-c", "exec parec -d \"$1\" --raw --format=float32le --rate=48000 --channels=1 --latency-msec=20 > \"$2\"",
       "sh", std::string(AudioRouting::microphoneUID), recording.string()});
  ASSERT_TRUE(testing::waitUntil(
      [&] { return log_.contains("Audio: a Mac app is recording; asking the iPad for its microphone"); }, 10s));
  AudioPacketEncoder encoder(AudioFormat::pcm16, 1, 0);
  std::vector<float> voice(480);
  for (int block = 0; block < 150; ++block) {
    for (std::size_t i = 0; i < voice.size(); ++i)
      voice[i] = float(0.5 * std::sin(2 * std::numbers::pi * 700 * double(block * 480 + int(i)) / 48000));
    for (const auto& packet : encoder.encode(voice.data(), voice.size())) audio.microphone().push(packet);
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);
  recorder.stop();
  std::ifstream in(recording, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> recorded(raw.size() / 4);
  if (!recorded.empty()) std::memcpy(recorded.data(), raw.data(), recorded.size() * 4);
  EXPECT_NEAR(frequency(recorded), 700, 15) << recorded.size() << " frames recorded";

  // The session ends: five seconds later the user's devices come back.
  audio.stop(channel);
  // The restore gives back the output first, then the input, in one step.
  ASSERT_TRUE(testing::waitUntil(
      [&] { return !settings_.value("restoreOutputDevice") && !settings_.value("restoreInputDevice"); }, 30s));
  // WirePlumber may already have chosen the default itself by then, in
  // which case the restore rightly leaves it alone; PulseAudio never does.
  if (GetParam() == Server::pulseAudio) {
    EXPECT_TRUE(testing::waitUntil([&] { return pactl({"get-default-sink"}) == "builtin-speakers"; }, 10s));
  }

  driver_->remove();
  ASSERT_TRUE(pump([&] { return driver_->state().kind != Kind::removing; }, 40s));
  EXPECT_EQ(driver_->state().kind, Kind::notInstalled) << ::testing::PrintToString(log_.all());
}

INSTANTIATE_TEST_SUITE_P(SoundServers, SoundBridgingPulse, ::testing::Values(Server::pulseAudio, Server::pipeWire),
                         [](const auto& suite) {
                           return suite.param == Server::pulseAudio ? "PulseAudio" : "PipeWire";
                         });

}  // namespace
}  // namespace tarnwick
