// The session's sound and microphone against scripted devices, in virtual time.
#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Platform/AudioDevices/Fake/FakeAudioDevices.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/Testing/SentMessages.h"
#include "TarnwickHost/Bridging/MacAudio.h"

namespace tarnwick {
namespace {

using Which = DefaultAudioDevice;

// Runs MacAudio on a queue that the test steps by hand: posted work, listeners and the delayed
// restore happen only in run() or advance(). The members audio_ refers to are declared before it,
// so they outlive it.
class MacAudioTest : public ::testing::Test {
 protected:
  MacAudioTest() {
    builtin_ = devices_.add("builtin");
    speakers_ = devices_.add(std::string(AudioRouting::speakersUID));
    tap_ = devices_.add(std::string(AudioRouting::speakersTapUID));
    microphone_ = devices_.add(std::string(AudioRouting::microphoneUID));
    feed_ = devices_.add(std::string(AudioRouting::microphoneFeedUID));
    // The built-in device starts as every default, so a route shows up as a change away from it
    // and a restore as a return to it.
    devices_.defaults = {{Which::output, builtin_}, {Which::systemOutput, builtin_}, {Which::input, builtin_}};
  }
  ~MacAudioTest() override {
    audio_.reset();
    queue_->runUntilIdle();
  }

  std::shared_ptr<MessageChannel> makeChannel(std::shared_ptr<FakeConnection>& connection) {
    connection = std::make_shared<FakeConnection>();
    return MessageChannel::make(connection, settings_, interfaces_, std::make_shared<ManualQueue>());
  }

  template <typename K>
  static std::vector<K> sent(const FakeConnection& connection) {
    return testing::sent<K>(connection);
  }

  std::size_t lines(const std::string& text) const { return std::count(log_.begin(), log_.end(), text); }
  void run() { queue_->runUntilIdle(); }

  // One 10 ms stereo IO cycle of the tap.
  void playCycle() {
    // Interleaved stereo, so 480 frames need 960 floats.
    std::vector<float> samples(MacAudio::bufferFrames * 2, 0.25f);
    // Throws if the tap is not open, so a test cannot play into a closed tap unnoticed.
    devices_.inputs.at(tap_)(samples.data(), MacAudio::bufferFrames, 2);
  }

  FakeAudioDevices devices_;
  MemorySettingsStore settings_;
  FakeNetworkInterfaces interfaces_;
  std::vector<std::string> log_;
  std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>("TarnwickHost.audio");
  std::unique_ptr<MacAudio> audio_ = std::make_unique<MacAudio>(
      devices_, settings_, [this](std::string_view l) { log_.emplace_back(l); }, queue_);
  std::shared_ptr<FakeConnection> connection_;
  std::shared_ptr<MessageChannel> channel_ = makeChannel(connection_);
  AudioDeviceID builtin_, speakers_, tap_, microphone_, feed_;
};

// The cases run on one MacAudio without a stop in between, so each start must also clear away the
// previous one. The watch counts would add up otherwise.
TEST_F(MacAudioTest, TheSessionsFeaturesDecideWhatIsRoutedAndLogged) {
  struct Case {
    HostFeatures features;
    std::string line;
    AudioDeviceID output, input;
    std::size_t watches;
  };
  // Opus alone is not an empty set, so a line is logged with nothing after "uses ". In the last
  // case the camera feature is masked out and leaves no trace in the line.
  const std::vector<Case> cases = {
      {HostFeatures::opusAudio, "Audio: session uses ", builtin_, builtin_, 0},
      {HostFeatures::macSound, "Audio: session uses the iPad's speakers", speakers_, builtin_, 1},
      {HostFeatures::macSound | HostFeatures::microphone | HostFeatures::camera,
       "Audio: session uses the iPad's speakers and the iPad's microphone", speakers_, microphone_, 2},
  };
  for (const auto& c : cases) {
    log_.clear();
    audio_->start(channel_, c.features);
    run();
    EXPECT_EQ(log_.back(), c.line);
    EXPECT_EQ(devices_.defaults[Which::output], c.output);
    EXPECT_EQ(devices_.defaults[Which::input], c.input);
    EXPECT_EQ(devices_.watchCount(), c.watches);
  }
  audio_->start(channel_, HostFeatures());
  run();
  // An empty feature set still tears down the two watches of the last case.
  EXPECT_EQ(devices_.watchCount(), 0u);
}

TEST_F(MacAudioTest, TheTapIsOpenExactlyWhileSomethingPlaysAndItsSoundIsSent) {
  audio_->start(channel_, HostFeatures::macSound);
  run();
  // The session alone does not open the tap; a program has to play first.
  EXPECT_TRUE(devices_.inputs.empty());
  devices_.setRunning(speakers_, true);
  run();
  ASSERT_TRUE(devices_.inputs.count(tap_));
  EXPECT_EQ(devices_.bufferFrames[tap_], 480u);
  EXPECT_EQ(lines("Audio: Mac sound playing to the iPad"), 1u);
  for (int i = 0; i < 3; ++i) playCycle();
  const auto packets = sent<HostMessage::Audio>(*connection_);
  ASSERT_EQ(packets.size(), 3u);
  // The session lacks opusAudio, so the tap falls back to PCM. Each 480-frame cycle came out as
  // one packet.
  EXPECT_EQ(packets[0].packet.format, AudioFormat::pcm16);
  EXPECT_EQ(packets[0].packet.channels, 2);
  EXPECT_EQ(audio_->packetsSent(), 3);
  devices_.setRunning(speakers_, false);
  run();
  EXPECT_TRUE(devices_.inputs.empty());
  EXPECT_EQ(log_.back(), "Audio: Mac sound stopped after 3 packets");
}

TEST_F(MacAudioTest, SoundIsSkippedWhileThreeMebibytesWait) {
  connection_->holdCompletions(true);
  // With completions held, these 0x300000 bytes stay pending. That is already one more than the
  // budget of 0x2FFFFF, before any overhead.
  channel_->send(HostMessage::Video{
      VideoPacket{VideoCodec::h264, true, 16, 16, 0, {}, ByteBuffer(std::vector<std::uint8_t>(0x300000))}});
  audio_->start(channel_, HostFeatures::macSound | HostFeatures::opusAudio);
  // Set before the queued start has run, so no listener exists yet; the tap opens through the
  // state read when the watch is set up.
  devices_.setRunning(speakers_, true);
  run();
  playCycle();
  // The cycle was discarded, not kept for later: after the release just the next cycle is counted.
  EXPECT_EQ(audio_->packetsSent(), 0);
  connection_->releaseCompletions();
  playCycle();
  EXPECT_EQ(audio_->packetsSent(), 1);
  EXPECT_EQ(sent<HostMessage::Audio>(*connection_).at(0).packet.format, AudioFormat::opus);
}

TEST_F(MacAudioTest, ARecordingApplicationAsksForTheMicrophoneOnceAndItsEndStopsIt) {
  audio_->start(channel_, HostFeatures::microphone);
  run();
  EXPECT_FALSE(audio_->wantsMicrophone(channel_));  // nothing records yet
  devices_.setRunning(microphone_, true);
  // Whether or not this second report reaches the listener, the wanted state is already true and
  // no second demand goes out.
  devices_.setRunning(microphone_, true);
  run();
  EXPECT_TRUE(audio_->wantsMicrophone(channel_));
  EXPECT_FALSE(audio_->wantsMicrophone(nullptr));  // only the session served
  ASSERT_EQ(sent<HostMessage::MicrophoneDemand>(*connection_).size(), 1u);
  EXPECT_TRUE(sent<HostMessage::MicrophoneDemand>(*connection_)[0].on);
  ASSERT_TRUE(devices_.outputs.count(feed_));
  EXPECT_EQ(lines("Audio: a Mac app is recording; asking the iPad for its microphone"), 1u);
  // The feed plays what the jitter buffer holds (silence until the target depth).
  std::vector<float> out(480, 1.0f);
  // The buffer was filled with 1.0, so a 0.0 shows that the callback really wrote silence into it.
  devices_.outputs.at(feed_)(out.data(), 480, 1);
  EXPECT_EQ(out[0], 0.0f);
  devices_.setRunning(microphone_, false);
  run();
  const auto demands = sent<HostMessage::MicrophoneDemand>(*connection_);
  // The session is still served, so the end of recording is reported to it with a second demand.
  ASSERT_EQ(demands.size(), 2u);
  EXPECT_FALSE(demands[1].on);
  EXPECT_FALSE(audio_->wantsMicrophone(channel_));
  EXPECT_TRUE(log_.back().starts_with("Audio: iPad microphone stopped ("));
}

TEST_F(MacAudioTest, DefaultsComeBackFiveSecondsAfterTheSessionUnlessAnotherStarts) {
  audio_->start(channel_, HostFeatures::macSound | HostFeatures::microphone);
  run();
  std::shared_ptr<FakeConnection> otherConnection;
  auto other = makeChannel(otherConnection);
  audio_->stop(other);  // not the current session: nothing changes
  run();
  // Both watches survive, because the stop named a channel that is not the current one.
  EXPECT_EQ(devices_.watchCount(), 2u);

  audio_->stop(channel_);
  queue_->advance(seconds(4));
  // Starts 4 seconds into the 5 second delay and must cancel the restore.
  audio_->start(other, HostFeatures::macSound | HostFeatures::microphone);
  // Now 6 seconds after the first stop; without the cancellation the defaults would have gone back
  // at 5.
  queue_->advance(seconds(2));
  EXPECT_EQ(devices_.defaults[Which::output], speakers_);
  audio_->stop(other);
  // Checks both sides of the delay: nothing has changed at 4.9 seconds, and the restore has run by
  // 5.1.
  queue_->advance(seconds(4.9));
  EXPECT_EQ(devices_.defaults[Which::output], speakers_);
  queue_->advance(seconds(0.2));
  EXPECT_EQ(devices_.defaults[Which::output], builtin_);
  EXPECT_EQ(devices_.defaults[Which::input], builtin_);
}

TEST_F(MacAudioTest, SwitchingSoundOffMidSessionRestoresOutputAndKeepsTheMicrophone) {
  audio_->start(channel_, HostFeatures::macSound | HostFeatures::microphone);
  run();
  // The change takes effect only through settingsChanged, which reads the preferences when its
  // task runs.
  settings_.set("sendsSound", false);
  audio_->settingsChanged();
  run();
  // Restored without advancing the clock, unlike the end of a session.
  EXPECT_EQ(devices_.defaults[Which::output], builtin_);
  EXPECT_EQ(devices_.defaults[Which::input], microphone_);
  // Only the microphone's watch is set up again.
  EXPECT_EQ(devices_.watchCount(), 1u);
  settings_.set("sendsSound", true);
  audio_->settingsChanged();
  run();
  // The stored features are down to the microphone, so the restored preference leaves the set
  // unchanged and nothing is reconfigured.
  EXPECT_EQ(devices_.defaults[Which::output], builtin_);  // back only with the next session
}

TEST_F(MacAudioTest, ATapThatCannotOpenIsLoggedWithItsStatus) {
  // Makes starting the IO fail with this status, which must appear unchanged in the log line.
  devices_.failIO = -7;
  audio_->start(channel_, HostFeatures::macSound);
  devices_.setRunning(speakers_, true);
  run();
  EXPECT_EQ(lines("Audio: couldn't open the speakers' tap (-7)"), 1u);
}

}  // namespace
}  // namespace tarnwick
