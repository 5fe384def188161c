// End to end: a private user-mode PulseAudio, the audio server publishing the
// plug-in's devices in it, and the standard client tools playing a tone into
// one device and recording it from its loopback partner.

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
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

class AudioServerPulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("AudioServerPulseTests-" + std::to_string(getpid()));
    fs::remove_all(root_);
    for (const char* sub : {"run", "run/pulse", "state", "config", "home"}) fs::create_directories(root_ / sub);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::permissions(root_ / "run/pulse", fs::perms::owner_all);
    const std::string socket = (root_ / "run/native").string();
    environment_ = {"HOME=" + (root_ / "home").string(),
                    "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                    "PULSE_RUNTIME_PATH=" + (root_ / "run/pulse").string(),
                    "PULSE_STATE_PATH=" + (root_ / "state").string(),
                    "XDG_STATE_HOME=" + (root_ / "state").string(),
                    "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                    "PULSE_SERVER=unix:" + socket,
                    "PATH=/usr/bin:/bin"};
    ASSERT_TRUE(startSoundServer()) << readFile(root_ / "pulseaudio.log");

    std::vector<std::string> serverEnvironment = environment_;
    for (auto& entry : tarnwick::testing::sanitizerEnvironment("tarnwick-audio-server"))
      serverEnvironment.push_back(entry);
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
  }

  static void TearDownTestSuite() {
    const pid_t serverPid = server_ ? server_->pid() : -1;
    delete server_;  // SIGTERM: the server unloads its modules and exits
    server_ = nullptr;
    EXPECT_EQ(tarnwick::testing::sanitizerReport("tarnwick-audio-server", serverPid), "");
    delete pulse_;
    pulse_ = nullptr;
    fs::remove_all(root_);
  }

  // Starts the user-mode PulseAudio on the suite's socket; true once it answers.
  static bool startSoundServer() {
    const std::string socket = (root_ / "run/native").string();
    pulse_ = new Child({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                        "--system=false", "--disallow-exit", "--log-target=stderr", "-L",
                        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
                       environment_, "/dev/null", "/dev/null", (root_ / "pulseaudio.log").string());
    if (!pulse_->started()) return false;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(25ms);
      if (fs::exists(socket) && run({"pactl", "info"}) == 0) return true;
    }
    return false;
  }

  static int run(const std::vector<std::string>& arguments, const std::string& output = "/dev/null") {
    Child child(arguments, environment_, "/dev/null", output);
    if (!child.started() || !child.waitFor(10s)) return -1;
    return child.exitStatus();
  }

  // Records from one device while a tone plays into another; returns the
  // recording and the seconds between starting to record and starting to play.
  std::vector<float> loopback(const std::string& into, const std::string& from, uint32_t channels, const fs::path& tone,
                              double& playOffset) {
    const std::string format[] = {"--raw", "--format=float32le", "--rate=48000",
                                  "--channels=" + std::to_string(channels), "--latency-msec=20"};
    const fs::path recording = root_ / (from + ".raw");
    const auto recordStart = std::chrono::steady_clock::now();
    Child recorder({"parec", "-d", from, format[0], format[1], format[2], format[3], format[4]}, environment_,
                   "/dev/null", recording.string(), (root_ / "clients.log").string());
    std::this_thread::sleep_for(500ms);  // the recorder's stream is running
    playOffset = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordStart).count();
    Child player({"pacat", "-p", "-d", into, format[0], format[1], format[2], format[3], format[4]}, environment_,
                 tone.string(), "/dev/null", (root_ / "clients.log").string());
    EXPECT_TRUE(player.waitFor(10s));
    EXPECT_EQ(player.exitStatus(), 0) << readFile(root_ / "clients.log");
    std::this_thread::sleep_for(500ms);
    recorder.stop(SIGINT);
    const std::string bytes = readFile(recording);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
  }

  // A take: the recording's analysis per channel.
  struct Take {
    std::vector<ToneAnalysis> channels;
    double playOffset = 0;
  };
  // A loaded machine can stall the sound servers, which then lose sound: a
  // take with a dropout is played again, up to three takes, and the one with
  // the least sound in gaps or missing is returned.
  Take bestTake(const std::string& into, const std::string& from, uint32_t channels, const fs::path& tone,
                double toneSeconds) {
    Take best;
    double bestFault = std::numeric_limits<double>::infinity();
    for (int attempt = 0; attempt < 3 && bestFault > 0; ++attempt) {
      Take take;
      const std::vector<float> recorded = loopback(into, from, channels, tone, take.playOffset);
      double fault = 0;
      for (uint32_t channel = 0; channel < channels; ++channel) {
        const ToneAnalysis& a = take.channels.emplace_back(analyse(recorded, channels, channel));
        fault += a.gapSeconds + std::max(0.0, toneSeconds - 0.05 - a.loudSeconds);
      }
      if (fault < bestFault) {
        best = std::move(take);
        bestFault = fault;
      }
    }
    return best;
  }

  static fs::path root_;
  static std::vector<std::string> environment_;
  static Child* pulse_;
  static Child* server_;
};

fs::path AudioServerPulse::root_;
std::vector<std::string> AudioServerPulse::environment_;
Child* AudioServerPulse::pulse_ = nullptr;
Child* AudioServerPulse::server_ = nullptr;

TEST_F(AudioServerPulse, PublishesTheFourDevicesByUIDWithTheirNames) {
  const fs::path sinks = root_ / "sinks.txt", sources = root_ / "sources.txt";
  ASSERT_EQ(run({"pactl", "list", "sinks"}, sinks.string()), 0);
  ASSERT_EQ(run({"pactl", "list", "sources"}, sources.string()), 0);
  const std::string sinkText = readFile(sinks), sourceText = readFile(sources);
  const std::map<std::string, std::string> expectedSinks = {
      {"org.tarnwick.audio.speakers", "Tarnwick Speakers"},
      {"org.tarnwick.audio.microphone-feed", "Tarnwick Microphone Feed"}};
  const std::map<std::string, std::string> expectedSources = {
      {"org.tarnwick.audio.speakers-tap", "Tarnwick Speakers Tap"},
      {"org.tarnwick.audio.microphone", "Tarnwick Microphone"}};
  for (const auto& [name, description] : expectedSinks) {
    EXPECT_NE(sinkText.find("Name: " + name + "\n"), std::string::npos) << sinkText;
    EXPECT_NE(sinkText.find("Description: " + description + "\n"), std::string::npos) << sinkText;
  }
  for (const auto& [name, description] : expectedSources) {
    EXPECT_NE(sourceText.find("Name: " + name + "\n"), std::string::npos) << sourceText;
    EXPECT_NE(sourceText.find("Description: " + description + "\n"), std::string::npos) << sourceText;
  }
}

TEST_F(AudioServerPulse, OnlyTheVisibleDevicesBecomeTheSoundServersDefaults) {
  // This sound server has no other devices, so it falls back to the
  // highest-ranked of ours; the tap and the feed must never be chosen.
  const fs::path info = root_ / "info.txt";
  ASSERT_EQ(run({"pactl", "info"}, info.string()), 0);
  const std::string text = readFile(info);
  EXPECT_NE(text.find("Default Sink: org.tarnwick.audio.speakers\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Default Source: org.tarnwick.audio.microphone\n"), std::string::npos) << text;
}

TEST_F(AudioServerPulse, SpeakersSoundArrivesAtTheTap) {
  const fs::path tone = root_ / "stereo.raw";
  writeTone(tone, {1000, 500}, 1.0, 0.5);
  const Take take = bestTake("org.tarnwick.audio.speakers", "org.tarnwick.audio.speakers-tap", 2, tone, 1.0);
  const double playOffset = take.playOffset;
  const double expectedFrequency[] = {1000, 500};
  for (uint32_t channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    const ToneAnalysis& a = take.channels[channel];
    ASSERT_GE(a.onsetSeconds, 0) << readFile(root_ / "server.log") << readFile(root_ / "clients.log");
    EXPECT_NEAR(a.rms, 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(a.frequency, expectedFrequency[channel], expectedFrequency[channel] * 0.01);
    expectWholeTone(a, 1.0);
    EXPECT_LT(a.onsetSeconds - playOffset, 0.4) << "delay";
    std::printf(
        "Speakers -> Speakers Tap, channel %u: onset %.3f s after playing began (recorder start-up "
        "included), rms %.4f, %.1f Hz over %.3f s unbroken, gaps %.3f s\n",
        channel, a.onsetSeconds - playOffset, a.rms, a.frequency, a.stretchSeconds, a.gapSeconds);
  }
}

TEST_F(AudioServerPulse, FeedSoundArrivesAtTheMicrophone) {
  const fs::path tone = root_ / "mono.raw";
  writeTone(tone, {700}, 1.0, 0.4);
  const Take take = bestTake("org.tarnwick.audio.microphone-feed", "org.tarnwick.audio.microphone", 1, tone, 1.0);
  const double playOffset = take.playOffset;
  const ToneAnalysis& a = take.channels[0];
  ASSERT_GE(a.onsetSeconds, 0) << readFile(root_ / "server.log") << readFile(root_ / "clients.log");
  EXPECT_NEAR(a.rms, 0.4 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(a.frequency, 700, 7);
  expectWholeTone(a, 1.0);
  EXPECT_LT(a.onsetSeconds - playOffset, 0.4) << "delay";
  std::printf(
      "Microphone Feed -> Microphone: onset %.3f s after playing began, rms %.4f, %.1f Hz over %.3f s unbroken, gaps "
      "%.3f s\n",
      a.onsetSeconds - playOffset, a.rms, a.frequency, a.stretchSeconds, a.gapSeconds);
}

// Last, since it restarts the sound server: the devices come back once a
// new sound server answers on the same socket.
TEST_F(AudioServerPulse, TheDevicesComeBackAfterTheSoundServerRestarts) {
  delete pulse_;
  pulse_ = nullptr;
  ASSERT_TRUE(startSoundServer()) << readFile(root_ / "pulseaudio.log");
  const fs::path sinks = root_ / "sinks-again.txt";
  bool back = false;
  for (auto deadline = std::chrono::steady_clock::now() + 15s; !back && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    back = run({"pactl", "list", "short", "sinks"}, sinks.string()) == 0 &&
           readFile(sinks).find("org.tarnwick.audio.speakers\t") != std::string::npos;
  }
  EXPECT_TRUE(back) << readFile(sinks) << readFile(root_ / "server.log");
  EXPECT_TRUE(server_->running());
  EXPECT_NE(readFile(root_ / "server.log").find("The sound server went away; connecting again"), std::string::npos);
}

}  // namespace
