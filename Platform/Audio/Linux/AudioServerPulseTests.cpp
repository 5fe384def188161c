// End to end, on each sound server a desktop runs (a private user-mode
// PulseAudio, and PipeWire with WirePlumber and its PulseAudio service): the
// audio server publishing the plug-in's devices in it, and the standard
// client tools playing a tone into one device and recording it from its
// loopback partner.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/Support/PrivatePipeWire.h"
#include "tests/Support/PrivatePulseAudio.h"
#include "tests/Support/SanitizerLogs.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process started by this test; stopped by its own pid only.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
        const std::string& input = "/dev/null", const std::string& output = "/dev/null",
        const std::string& errors = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  pid_t pid() const { return pid_; }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
      return false;
    }
    return true;
  }
  // Waits up to the given time for the child to end by itself.
  bool waitFor(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  int exitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  void stop(int signal = SIGTERM) {
    if (!running()) return;
    kill(pid_, signal);
    if (!waitFor(3s)) {
      kill(pid_, SIGKILL);
      waitFor(3s);
    }
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sine tone file of float32 frames, one frequency per channel.
void writeTone(const fs::path& path, std::vector<double> frequencies, double seconds, double amplitude) {
  std::vector<float> samples;
  const size_t frames = size_t(seconds * 48000);
  for (size_t f = 0; f < frames; ++f)
    for (double frequency : frequencies)
      samples.push_back(float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(f) / 48000)));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

// The same float32 frames as a WAV file, for PipeWire's own tools.
fs::path wavOf(const fs::path& raw, uint32_t channels) {
  const std::string samples = readFile(raw);
  const auto word = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
  };
  std::string wav = "RIFF";
  word(wav, uint32_t(36 + samples.size()), 4);
  wav += "WAVEfmt ";
  word(wav, 16, 4);
  word(wav, 3, 2);  // IEEE float
  word(wav, channels, 2);
  word(wav, 48000, 4);
  word(wav, 48000 * 4 * channels, 4);
  word(wav, 4 * channels, 2);
  word(wav, 32, 2);
  wav += "data";
  word(wav, uint32_t(samples.size()), 4);
  fs::path path = raw;
  path.replace_extension(".wav");
  std::ofstream(path, std::ios::binary) << wav << samples;
  return path;
}

struct ToneAnalysis {
  double onsetSeconds = -1;   // first loud sample
  double loudSeconds = 0;     // from the first to the last loud sample, without gaps
  double gapSeconds = 0;      // silent gaps between them (underruns under machine load)
  double rms = 0;             // over the longest unbroken stretch of the tone's middle
  double frequency = 0;       // from zero crossings over the same stretch
  double stretchSeconds = 0;  // length of that stretch
};

// Level and pitch are measured where the sound is unbroken: a silent gap
// (an underrun when the machine is loaded) would skew both if measured
// across it. A gap is 2 ms below the threshold, far longer than the quiet
// around a tone's zero crossing.
ToneAnalysis analyse(const std::vector<float>& samples, uint32_t channels, uint32_t channel) {
  constexpr float threshold = 0.05f;
  constexpr size_t gapFrames = 96, edgeFrames = 4800, shortestStretch = 4800;
  ToneAnalysis result;
  const size_t frames = samples.size() / channels;
  const auto at = [&](size_t f) { return samples[f * channels + channel]; };
  // Unbroken stretches of sound as [begin, end) frames.
  std::vector<std::pair<size_t, size_t>> stretches;
  size_t quiet = gapFrames;
  for (size_t f = 0; f < frames; ++f) {
    if (std::fabs(at(f)) > threshold) {
      if (quiet >= gapFrames) stretches.emplace_back(f, f + 1);
      stretches.back().second = f + 1;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  if (stretches.empty()) return result;
  const size_t onset = stretches.front().first, last = stretches.back().second;
  result.onsetSeconds = double(onset) / 48000;
  size_t loud = 0;
  for (const auto& [begin, end] : stretches) loud += end - begin;
  result.loudSeconds = double(loud) / 48000;
  result.gapSeconds = double(last - onset - loud) / 48000;
  // The longest stretch within the tone's middle, clear of its start and end.
  size_t begin = 0, end = 0;
  for (const auto& stretch : stretches) {
    const size_t from = std::max(stretch.first, onset + edgeFrames);
    const size_t to = std::min(stretch.second, last > edgeFrames ? last - edgeFrames : 0);
    if (to > from && to - from > end - begin) std::tie(begin, end) = std::pair(from, to);
  }
  result.stretchSeconds = double(end - begin) / 48000;
  if (end - begin < shortestStretch) return result;
  // Half periods between the first and the last zero crossing, each placed
  // between its two samples, so that a short stretch still gives the pitch
  // to well within a per cent.
  double energy = 0, firstCrossing = 0, lastCrossing = 0;
  size_t crossings = 0;
  for (size_t f = begin; f < end; ++f) {
    energy += double(at(f)) * at(f);
    if (f > begin && (at(f - 1) < 0) != (at(f) < 0)) {
      lastCrossing = double(f - 1) + at(f - 1) / (at(f - 1) - at(f));
      if (crossings++ == 0) firstCrossing = lastCrossing;
    }
  }
  result.rms = std::sqrt(energy / double(end - begin));
  if (crossings > 2) result.frequency = double(crossings - 1) / 2 / ((lastCrossing - firstCrossing) / 48000);
  return result;
}

// An underrun's silent gap in the recording (it measured 980.6 Hz for
// 1000 Hz across one) skews neither pitch, level nor the sound's length; a
// recording broken into pieces shorter than a tenth of a second yields no pitch.
TEST(ToneAnalysis, MeasuresAcrossSilentGaps) {
  // One second of 1000 Hz after 0.3 s of silence, with silence inserted at
  // the given times of the tone.
  const auto tone = [](std::vector<std::pair<double, double>> gaps) {
    std::vector<float> samples(size_t(0.3 * 48000), 0.0f);
    for (size_t f = 0; f < 48000; ++f) {
      for (const auto& [at, seconds] : gaps)
        if (f == size_t(at * 48000)) samples.resize(samples.size() + size_t(seconds * 48000), 0.0f);
      samples.push_back(float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(f) / 48000)));
    }
    return samples;
  };
  const ToneAnalysis gapped = analyse(tone({{0.3, 0.15}}), 1, 0);
  EXPECT_NEAR(gapped.onsetSeconds, 0.3, 0.001);
  EXPECT_NEAR(gapped.frequency, 1000, 10);
  EXPECT_NEAR(gapped.rms, 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(gapped.loudSeconds, 1.0, 0.01);
  EXPECT_NEAR(gapped.gapSeconds, 0.15, 0.01);
  EXPECT_NEAR(gapped.stretchSeconds, 0.6, 0.01);
  std::vector<std::pair<double, double>> everyTwelfth;
  for (double at = 1.0 / 12; at < 1; at += 1.0 / 12) everyTwelfth.emplace_back(at, 0.02);
  const ToneAnalysis broken = analyse(tone(everyTwelfth), 1, 0);
  EXPECT_EQ(broken.frequency, 0);
  EXPECT_NEAR(broken.loudSeconds, 1.0, 0.01);
}

// No more sound than was played (nothing repeated or stretched), and no
// less than that minus what dropouts took (the server drops late sound
// rather than delaying it); without a dropout, the tone's own length.
void expectWholeTone(const ToneAnalysis& a, double toneSeconds) {
  EXPECT_LE(a.loudSeconds, toneSeconds + 0.05);
  EXPECT_GE(a.loudSeconds + a.gapSeconds, toneSeconds - 0.05);
}

using SoundServer = tarnwick::testing::PrivatePulseAudio::Server;
struct OnPulseAudio {
  static constexpr SoundServer server = SoundServer::pulseAudio;
};
struct OnPipeWire {
  static constexpr SoundServer server = SoundServer::pipeWire;
};

constexpr const char* speakers = "org.tarnwick.audio.speakers";
constexpr const char* speakersTap = "org.tarnwick.audio.speakers-tap";
constexpr const char* microphone = "org.tarnwick.audio.microphone";
constexpr const char* microphoneFeed = "org.tarnwick.audio.microphone-feed";

template <class On>
class AudioServerPulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The sound server points this process's environment at itself; the
    // children started here get that environment.
    sound_ = new tarnwick::testing::PrivatePulseAudio(On::server);
    root_ = sound_->folder();
    environment_.clear();
    for (char** entry = environ; *entry; ++entry) environment_.emplace_back(*entry);
    startServer();
  }

  static void TearDownTestSuite() {
    stopServer();
    delete sound_;
    sound_ = nullptr;
  }

  static void startServer() {
    std::vector<std::string> serverEnvironment = environment_;
    for (auto& entry : tarnwick::testing::sanitizerEnvironment("tarnwick-audio-server"))
      serverEnvironment.push_back(entry);
    fs::remove(root_ / "server.out");
    server_ =
        new Child({TARNWICK_AUDIO_SERVER, "--plugin", TARNWICK_AUDIO_MODULE, "--storage",
                   (root_ / "state/TarnwickAudio.storage").string()},
                  serverEnvironment, "/dev/null", (root_ / "server.out").string(), (root_ / "server.log").string());
    bool ready = false;
    for (int i = 0; i < 400 && !ready && server_->running(); ++i) {
      std::this_thread::sleep_for(25ms);
      ready = readFile(root_ / "server.out").find("ready") != std::string::npos;
    }
    ASSERT_TRUE(ready) << readFile(root_ / "server.log");
    // PipeWire's PulseAudio service learns of new nodes a moment later; it
    // never lists the internal tap and feed.
    bool listed = false;
    for (int i = 0; i < 200 && !listed; ++i) {
      const std::string sinks = list("sinks"), sources = list("sources");
      listed = sinks.find(speakers) != std::string::npos && sources.find(microphone) != std::string::npos &&
               (On::server == SoundServer::pipeWire ||
                (sinks.find(microphoneFeed) != std::string::npos && sources.find(speakersTap) != std::string::npos));
      if (!listed) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(listed) << list("sinks") << list("sources");
  }

  static void stopServer() {
    const pid_t serverPid = server_ ? server_->pid() : -1;
    delete server_;  // SIGTERM: the server withdraws its devices and exits
    server_ = nullptr;
    EXPECT_EQ(tarnwick::testing::sanitizerReport("tarnwick-audio-server", serverPid), "");
  }

  static int run(const std::vector<std::string>& arguments, const std::string& output = "/dev/null") {
    Child child(arguments, environment_, "/dev/null", output);
    if (!child.started() || !child.waitFor(10s)) return -1;
    return child.exitStatus();
  }
  // What `pactl list WHAT` prints.
  static std::string list(const std::string& what) {
    const fs::path out = root_ / (what + ".txt");
    if (run({"pactl", "list", what}, out.string()) != 0) return {};
    return readFile(out);
  }
  static std::string info() {
    const fs::path out = root_ / "info.txt";
    if (run({"pactl", "info"}, out.string()) != 0) return {};
    return readFile(out);
  }

  // A raw recording's float32 frames, or those of a WAV file's data chunk.
  static std::vector<float> samplesOf(const fs::path& recording) {
    std::string bytes = readFile(recording);
    if (bytes.compare(0, 4, "RIFF") == 0) {
      const size_t data = bytes.find("data", 12);
      bytes = data == std::string::npos ? std::string() : bytes.substr(std::min(bytes.size(), data + 8));
    }
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
  }

  // Records from one device while a tone plays into another; returns the
  // recording and the seconds between starting to record and starting to
  // play. With a monitor, a recorder of that source runs from before the
  // recorder of the device, as a level meter does; what it heard goes to
  // monitorRecording.
  std::vector<float> loopback(const std::string& into, const std::string& from, uint32_t channels, const fs::path& tone,
                              double& playOffset, const std::string& monitor = {},
                              std::vector<float>* monitorRecording = nullptr) {
    const std::string format[] = {"--raw", "--format=float32le", "--rate=48000",
                                  "--channels=" + std::to_string(channels), "--latency-msec=20"};
    std::unique_ptr<Child> meter;
    const fs::path meterRecording = root_ / "monitor.raw";
    if (!monitor.empty()) {
      meter = std::make_unique<Child>(
          std::vector<std::string>{"parec", "-d", monitor, format[0], format[1], format[2], format[3], format[4]},
          environment_, "/dev/null", meterRecording.string(), (root_ / "clients.log").string());
      std::this_thread::sleep_for(500ms);  // the monitor's stream is running
    }
    // On PipeWire the tap and the feed are internal nodes, which only
    // PipeWire's own clients reach (by node name); PulseAudio clients don't see them.
    const bool nativeRecorder = internalOnPipeWire(from), nativePlayer = internalOnPipeWire(into);
    const fs::path recording = root_ / (from + (nativeRecorder ? ".wav" : ".raw"));
    const std::string latency[] = {"--rate=48000", "--channels=" + std::to_string(channels), "--latency=20ms"};
    const auto recordStart = std::chrono::steady_clock::now();
    Child recorder(
        nativeRecorder
            ? std::vector<std::string>{"pw-record", "--target", from, "--format=f32", latency[0], latency[1],
                                       latency[2], recording.string()}
            : std::vector<std::string>{"parec", "-d", from, format[0], format[1], format[2], format[3], format[4]},
        environment_, "/dev/null", nativeRecorder ? "/dev/null" : recording.string(), (root_ / "clients.log").string());
    std::this_thread::sleep_for(500ms);  // the recorder's stream is running
    playOffset = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordStart).count();
    Child player(nativePlayer
                     ? std::vector<std::string>{"pw-play", "--target", into, latency[2], wavOf(tone, channels).string()}
                     : std::vector<std::string>{"pacat", "-p", "-d", into, format[0], format[1], format[2], format[3],
                                                format[4]},
                 environment_, tone.string(), "/dev/null", (root_ / "clients.log").string());
    EXPECT_TRUE(player.waitFor(10s));
    EXPECT_EQ(player.exitStatus(), 0) << readFile(root_ / "clients.log");
    std::this_thread::sleep_for(500ms);
    recorder.stop(SIGINT);
    if (meter) {
      meter->stop(SIGINT);
      if (monitorRecording) *monitorRecording = samplesOf(meterRecording);
    }
    return samplesOf(recording);
  }

  // A take: the recording's analysis per channel.
  struct Take {
    std::vector<ToneAnalysis> channels;
    std::vector<ToneAnalysis> monitorChannels;  // with a monitor recorder
    double playOffset = 0;
  };
  // A loaded machine can stall the sound servers, which then lose sound: a
  // take with a dropout is played again, up to three takes, and the one with
  // the least sound in gaps or missing is returned.
  Take bestTake(const std::string& into, const std::string& from, uint32_t channels, const fs::path& tone,
                double toneSeconds, const std::string& monitor = {}) {
    Take best;
    double bestFault = std::numeric_limits<double>::infinity();
    for (int attempt = 0; attempt < 3 && bestFault > 0; ++attempt) {
      Take take;
      std::vector<float> heard;
      const std::vector<float> recorded = loopback(into, from, channels, tone, take.playOffset, monitor, &heard);
      double fault = 0;
      for (uint32_t channel = 0; channel < channels; ++channel) {
        const ToneAnalysis& a = take.channels.emplace_back(analyse(recorded, channels, channel));
        fault += a.gapSeconds + std::max(0.0, toneSeconds - 0.05 - a.loudSeconds);
        if (!monitor.empty()) take.monitorChannels.push_back(analyse(heard, channels, channel));
      }
      if (fault < bestFault) {
        best = std::move(take);
        bestFault = fault;
      }
    }
    return best;
  }

  static const char* serverName() { return On::server == SoundServer::pipeWire ? "PipeWire" : "PulseAudio"; }
  // Whether the device is one of the internal tap and feed, published on
  // PipeWire as nodes the desktop does not list.
  static bool internalOnPipeWire(const std::string& device) {
    return On::server == SoundServer::pipeWire && (device == speakersTap || device == microphoneFeed);
  }

  static tarnwick::testing::PrivatePulseAudio* sound_;
  static fs::path root_;
  static std::vector<std::string> environment_;
  static Child* server_;
};

template <class On>
tarnwick::testing::PrivatePulseAudio* AudioServerPulse<On>::sound_ = nullptr;
template <class On>
fs::path AudioServerPulse<On>::root_;
template <class On>
std::vector<std::string> AudioServerPulse<On>::environment_;
template <class On>
Child* AudioServerPulse<On>::server_ = nullptr;

struct SoundServerNames {
  template <class On>
  static std::string GetName(int) {
    return On::server == SoundServer::pipeWire ? "PipeWire" : "PulseAudio";
  }
};
using SoundServers = ::testing::Types<OnPulseAudio, OnPipeWire>;
TYPED_TEST_SUITE(AudioServerPulse, SoundServers, SoundServerNames);

// On PipeWire the tap and the feed are not among them: there they are
// internal nodes (their names and descriptions are checked below).
TYPED_TEST(AudioServerPulse, PublishesTheFourDevicesByUIDWithTheirNames) {
  const std::string sinkText = TestFixture::list("sinks"), sourceText = TestFixture::list("sources");
  std::map<std::string, std::string> expectedSinks = {{speakers, "Tarnwick Speakers"}};
  std::map<std::string, std::string> expectedSources = {{microphone, "Tarnwick Microphone"}};
  if (TypeParam::server == SoundServer::pulseAudio) {
    expectedSinks[microphoneFeed] = "Tarnwick Microphone Feed";
    expectedSources[speakersTap] = "Tarnwick Speakers Tap";
  }
  for (const auto& [name, description] : expectedSinks) {
    EXPECT_NE(sinkText.find("Name: " + name + "\n"), std::string::npos) << sinkText;
    EXPECT_NE(sinkText.find("Description: " + description + "\n"), std::string::npos) << sinkText;
  }
  for (const auto& [name, description] : expectedSources) {
    EXPECT_NE(sourceText.find("Name: " + name + "\n"), std::string::npos) << sourceText;
    EXPECT_NE(sourceText.find("Description: " + description + "\n"), std::string::npos) << sourceText;
  }
}

// What the desktop's sound settings (GNOME's, pavucontrol, KDE's) list is
// what the PulseAudio service lists: on PipeWire neither the tap nor the
// feed, nor the feed's monitor; WirePlumber makes neither a default.
TYPED_TEST(AudioServerPulse, OnPipeWireTheTapAndFeedAreNotOfferedAsDevices) {
  if (TypeParam::server != SoundServer::pipeWire) GTEST_SKIP() << "PipeWire only";
  const fs::path out = TestFixture::root_ / "short.txt";
  std::string listing;
  for (const char* what : {"sinks", "sources"}) {
    ASSERT_EQ(TestFixture::run({"pactl", "list", "short", what}, out.string()), 0);
    listing += readFile(out);
  }
  EXPECT_NE(listing.find(speakers), std::string::npos) << listing;
  EXPECT_NE(listing.find(microphone), std::string::npos) << listing;
  EXPECT_EQ(listing.find(speakersTap), std::string::npos) << listing;
  EXPECT_EQ(listing.find(microphoneFeed), std::string::npos) << listing;
  const std::string text = TestFixture::info();
  EXPECT_EQ(text.find(speakersTap), std::string::npos) << text;
  EXPECT_EQ(text.find(microphoneFeed), std::string::npos) << text;
}

TYPED_TEST(AudioServerPulse, OnlyTheVisibleDevicesBecomeTheSoundServersDefaults) {
  // This sound server has no other devices, so it falls back to the
  // highest-ranked of ours; the tap and the feed must never be chosen.
  const std::string text = TestFixture::info();
  EXPECT_NE(text.find("Default Sink: " + std::string(speakers) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Default Source: " + std::string(microphone) + "\n"), std::string::npos) << text;
}

// Once as it is, and once with a level meter (or a screen recorder) recording
// the monitor of "Speakers" from before any player starts: that keeps the
// device running for the sound server, and a player connecting afterwards
// must still start the device's IO.
TYPED_TEST(AudioServerPulse, SpeakersSoundArrivesAtTheTap) {
  const fs::path tone = TestFixture::root_ / "stereo.raw";
  writeTone(tone, {1000, 500}, 1.0, 0.5);
  const double expectedFrequency[] = {1000, 500};
  for (const std::string meter : {"", "org.tarnwick.audio.speakers.monitor"}) {
    SCOPED_TRACE(meter.empty() ? "no meter" : "meter on " + meter);
    const auto take = this->bestTake(speakers, speakersTap, 2, tone, 1.0, meter);
    const double playOffset = take.playOffset;
    for (uint32_t channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE("channel " + std::to_string(channel));
      const ToneAnalysis& a = take.channels[channel];
      ASSERT_GE(a.onsetSeconds, 0) << readFile(TestFixture::root_ / "server.log")
                                   << readFile(TestFixture::root_ / "clients.log");
      EXPECT_NEAR(a.rms, 0.5 / std::sqrt(2.0), 0.02);
      EXPECT_NEAR(a.frequency, expectedFrequency[channel], expectedFrequency[channel] * 0.01);
      expectWholeTone(a, 1.0);
      EXPECT_LT(a.onsetSeconds - playOffset, 0.4) << "delay";
      if (!meter.empty()) {  // the meter hears the tone too
        const ToneAnalysis& heard = take.monitorChannels[channel];
        EXPECT_NEAR(heard.rms, 0.5 / std::sqrt(2.0), 0.02);
        EXPECT_NEAR(heard.frequency, expectedFrequency[channel], expectedFrequency[channel] * 0.01);
        continue;
      }
      std::printf(
          "%s: Speakers -> Speakers Tap, channel %u: onset %.3f s after playing began (recorder start-up "
          "included), rms %.4f, %.1f Hz over %.3f s unbroken, gaps %.3f s\n",
          TestFixture::serverName(), channel, a.onsetSeconds - playOffset, a.rms, a.frequency, a.stretchSeconds,
          a.gapSeconds);
    }
  }
}

TYPED_TEST(AudioServerPulse, FeedSoundArrivesAtTheMicrophone) {
  const fs::path tone = TestFixture::root_ / "mono.raw";
  writeTone(tone, {700}, 1.0, 0.4);
  const auto take = this->bestTake(microphoneFeed, microphone, 1, tone, 1.0);
  const double playOffset = take.playOffset;
  const ToneAnalysis& a = take.channels[0];
  ASSERT_GE(a.onsetSeconds, 0) << readFile(TestFixture::root_ / "server.log")
                               << readFile(TestFixture::root_ / "clients.log");
  EXPECT_NEAR(a.rms, 0.4 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(a.frequency, 700, 7);
  expectWholeTone(a, 1.0);
  EXPECT_LT(a.onsetSeconds - playOffset, 0.4) << "delay";
  std::printf(
      "%s: Microphone Feed -> Microphone: onset %.3f s after playing began, rms %.4f, %.1f Hz over %.3f s unbroken, "
      "gaps %.3f s\n",
      TestFixture::serverName(), a.onsetSeconds - playOffset, a.rms, a.frequency, a.stretchSeconds, a.gapSeconds);
}

// On PipeWire the devices are the audio server's own nodes, not modules of
// the PulseAudio service, each saying its channel count; the tap and the
// feed are internal nodes, which also rank below every other node, so the
// session manager never offers them as the default.
TYPED_TEST(AudioServerPulse, OnPipeWireTheDevicesAreNativeNodes) {
  if (TypeParam::server != SoundServer::pipeWire) GTEST_SKIP() << "PipeWire only";
  const auto objects = nlohmann::json::parse(tarnwick::testing::dumpPipeWire(), nullptr, false);
  ASSERT_TRUE(objects.is_array());
  struct Expected {
    const char* mediaClass;
    bool ranked;  // may be the default
    const char* description;
    int channels;
  };
  const std::map<std::string, Expected> expected = {
      {speakers, {"Audio/Sink", true, "Tarnwick Speakers", 2}},
      {speakersTap, {"Audio/Source/Internal", false, "Tarnwick Speakers Tap", 2}},
      {microphone, {"Audio/Source", true, "Tarnwick Microphone", 1}},
      {microphoneFeed, {"Audio/Sink/Internal", false, "Tarnwick Microphone Feed", 1}}};
  std::map<std::string, nlohmann::json> found;
  std::map<int, std::string> programs;  // client id -> its program
  for (const auto& object : objects)
    if (object.value("type", std::string()) == "PipeWire:Interface:Client")
      programs[object.value("id", -1)] =
          object.value("/info/props/application.process.binary"_json_pointer, std::string());
  for (const auto& object : objects)
    if (object.value("type", std::string()) == "PipeWire:Interface:Node") {
      const auto props = object.value("/info/props"_json_pointer, nlohmann::json::object());
      const std::string name = props.value("node.name", std::string());
      if (expected.count(name)) found[name] = props;
    }
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(found.count(name));
    const nlohmann::json& props = found[name];
    EXPECT_EQ(props.value("media.class", std::string()), want.mediaClass);
    EXPECT_EQ(props.value("node.description", std::string()), want.description);
    EXPECT_EQ(props.value("audio.channels", 0), want.channels);
    // Made by the audio server itself, not by a module of the PulseAudio service.
    EXPECT_EQ(programs[props.value("client.id", -1)], "tarnwick-audio-server");
    const auto priority = props.find("priority.session");
    if (want.ranked)
      EXPECT_TRUE(priority == props.end());
    else
      EXPECT_TRUE(priority != props.end() && priority->is_number() && priority->get<int>() < -1) << props.dump();
  }
}

// The user's own devices and the defaults chosen for them stay as they were
// when the audio server (re)starts with its devices.
TYPED_TEST(AudioServerPulse, LeavesTheUsersDefaultsAlone) {
  TestFixture::stopServer();
  const std::string fifo = (TestFixture::root_ / "user-microphone.fifo").string();
  ASSERT_EQ(TestFixture::run({"pactl", "load-module", "module-null-sink", "sink_name=user.speakers"}), 0);
  ASSERT_EQ(TestFixture::run({"pactl", "load-module", "module-pipe-source", "source_name=user.microphone",
                              "file=" + fifo, "format=float32le", "rate=48000", "channels=1"}),
            0);
  ASSERT_EQ(TestFixture::run({"pactl", "set-default-sink", "user.speakers"}), 0);
  ASSERT_EQ(TestFixture::run({"pactl", "set-default-source", "user.microphone"}), 0);
  TestFixture::startServer();
  std::this_thread::sleep_for(500ms);  // the session manager has seen the new devices
  const std::string text = TestFixture::info();
  EXPECT_NE(text.find("Default Sink: user.speakers\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Default Source: user.microphone\n"), std::string::npos) << text;
}

// The audio server outlives its sound server: a user-mode PulseAudio stopped
// and started again on the same socket gets the devices back.
TEST(AudioServerReconnect, TheDevicesComeBackAfterTheSoundServerRestarts) {
  const fs::path root = fs::temp_directory_path() / ("AudioServerReconnect-" + std::to_string(getpid()));
  fs::remove_all(root);
  for (const char* sub : {"run", "run/pulse", "state", "config", "home"}) fs::create_directories(root / sub);
  fs::permissions(root / "run", fs::perms::owner_all);
  fs::permissions(root / "run/pulse", fs::perms::owner_all);
  const std::string socket = (root / "run/native").string();
  const std::vector<std::string> environment = {"HOME=" + (root / "home").string(),
                                                "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                                "PULSE_RUNTIME_PATH=" + (root / "run/pulse").string(),
                                                "PULSE_STATE_PATH=" + (root / "state").string(),
                                                "XDG_STATE_HOME=" + (root / "state").string(),
                                                "XDG_CONFIG_HOME=" + (root / "config").string(),
                                                "PULSE_SERVER=unix:" + socket,
                                                "PATH=/usr/bin:/bin"};
  const auto run = [&](const std::vector<std::string>& arguments, const std::string& output) {
    Child child(arguments, environment, "/dev/null", output);
    return child.started() && child.waitFor(10s) ? child.exitStatus() : -1;
  };
  // Starts PulseAudio on the socket; none when it does not answer.
  const auto startSoundServer = [&] {
    auto pulse = std::make_unique<Child>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--system=false", "--disallow-exit", "--log-target=stderr", "-L",
                                 "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
        environment, "/dev/null", "/dev/null", (root / "pulseaudio.log").string());
    for (int i = 0; pulse->started() && i < 200; ++i) {
      std::this_thread::sleep_for(25ms);
      if (fs::exists(socket) && run({"pactl", "info"}, "/dev/null") == 0) return pulse;
    }
    return std::unique_ptr<Child>();
  };
  const fs::path sinks = root / "sinks.txt";
  const auto speakersListed = [&] {
    for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
      if (run({"pactl", "list", "short", "sinks"}, sinks.string()) == 0 &&
          readFile(sinks).find(std::string(speakers) + "\t") != std::string::npos)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };

  auto pulse = startSoundServer();
  ASSERT_TRUE(pulse) << readFile(root / "pulseaudio.log");
  std::vector<std::string> serverEnvironment = environment;
  for (auto& entry : tarnwick::testing::sanitizerEnvironment("tarnwick-audio-server"))
    serverEnvironment.push_back(entry);
  auto server = std::make_unique<Child>(
      std::vector<std::string>{TARNWICK_AUDIO_SERVER, "--plugin", TARNWICK_AUDIO_MODULE, "--storage",
                               (root / "state/TarnwickAudio.storage").string()},
      serverEnvironment, "/dev/null", (root / "server.out").string(), (root / "server.log").string());
  ASSERT_TRUE(speakersListed()) << readFile(sinks) << readFile(root / "server.log");

  pulse.reset();
  pulse = startSoundServer();
  ASSERT_TRUE(pulse) << readFile(root / "pulseaudio.log");
  EXPECT_TRUE(speakersListed()) << readFile(sinks) << readFile(root / "server.log");
  EXPECT_TRUE(server->running());
  EXPECT_NE(readFile(root / "server.log").find("The sound server went away; connecting again"), std::string::npos);
  const pid_t serverPid = server->pid();
  server.reset();
  EXPECT_EQ(tarnwick::testing::sanitizerReport("tarnwick-audio-server", serverPid), "");
  pulse.reset();
  fs::remove_all(root);
}

}  // namespace
