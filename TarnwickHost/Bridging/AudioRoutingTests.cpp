// Switching the default devices to the plug-in's and giving them back.
#include <gtest/gtest.h>

#include "Platform/AudioDevices/Fake/FakeAudioDevices.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Bridging/AudioRouting.h"

namespace tarnwick {
namespace {

using Which = DefaultAudioDevice;

// Starts with the built-in devices as defaults and the plug-in's speakers and microphone present
// but unused. Both route tables share one settings store and one list of log lines, so a test can
// check what was switched, saved and logged together.
class AudioRoutingTest : public ::testing::Test {
 protected:
  AudioRoutingTest() {
    defaults_ = devices_.add("builtin-speakers");
    builtinMic_ = devices_.add("builtin-mic");
    speakers_ = devices_.add(std::string(AudioRouting::speakersUID));
    microphone_ = devices_.add(std::string(AudioRouting::microphoneUID));
    devices_.defaults = {{Which::output, defaults_}, {Which::systemOutput, defaults_}, {Which::input, builtinMic_}};
  }
  void apply(bool toOurs) {
    AudioRouting::apply(devices_, settings_, AudioRouting::soundRoutes, toOurs, log);
    // The microphone table runs last, so after a full restore the final log line is the input's.
    AudioRouting::apply(devices_, settings_, AudioRouting::microphoneRoutes, toOurs, log);
  }

  FakeAudioDevices devices_;
  MemorySettingsStore settings_;
  std::vector<std::string> lines_;
  AudioRouting::LogLine log = [this](std::string_view l) { lines_.emplace_back(l); };
  AudioDeviceID defaults_, builtinMic_, speakers_, microphone_;
};

TEST_F(AudioRoutingTest, SwitchesEveryRouteAndGivesTheSavedDevicesBack) {
  apply(true);
  EXPECT_EQ(devices_.defaults[Which::output], speakers_);
  EXPECT_EQ(devices_.defaults[Which::systemOutput], speakers_);
  EXPECT_EQ(devices_.defaults[Which::input], microphone_);
  EXPECT_EQ(settings_.text("restoreOutputDevice"), "builtin-speakers");
  EXPECT_EQ(settings_.text("restoreSystemOutputDevice"), "builtin-speakers");
  EXPECT_EQ(settings_.text("restoreInputDevice"), "builtin-mic");
  // Two lines say "output" because the system output route has its own key and only the input key
  // is worded as "input".
  EXPECT_EQ(lines_, (std::vector<std::string>{"Audio: output switched to the iPad (was builtin-speakers)",
                                              "Audio: output switched to the iPad (was builtin-speakers)",
                                              "Audio: input switched to the iPad (was builtin-mic)"}));
  lines_.clear();
  apply(true);  // already ours: nothing written, nothing logged
  EXPECT_TRUE(lines_.empty());
  // Had the second switch saved the current default, this key would now name the plug-in's
  // speakers and the restore below could not find the built-in ones.
  EXPECT_EQ(settings_.text("restoreOutputDevice"), "builtin-speakers");

  apply(false);
  EXPECT_EQ(devices_.defaults[Which::output], defaults_);
  EXPECT_EQ(devices_.defaults[Which::input], builtinMic_);
  EXPECT_FALSE(settings_.value("restoreOutputDevice"));
  EXPECT_FALSE(settings_.value("restoreInputDevice"));
  EXPECT_EQ(lines_.back(), "Audio: restored builtin-mic");
  lines_.clear();
  apply(false);  // nothing saved: nothing happens
  EXPECT_TRUE(lines_.empty());
}

TEST_F(AudioRoutingTest, NoDefaultInputIsLoggedAsNoneAndNothingSaved) {
  // With no default there is no UID to save, yet the switch itself still goes ahead.
  devices_.defaults.erase(Which::input);
  AudioRouting::apply(devices_, settings_, AudioRouting::microphoneRoutes, true, log);
  EXPECT_EQ(lines_, std::vector<std::string>{"Audio: input switched to the iPad (was none)"});
  EXPECT_FALSE(settings_.value("restoreInputDevice"));
}

TEST_F(AudioRoutingTest, TheUsersLaterChoiceAndAVanishedDeviceStayAlone) {
  apply(true);
  const AudioDeviceID headphones = devices_.add("headphones");
  devices_.defaults[Which::output] = headphones;  // chosen during the session
  devices_.remove(builtinMic_);                   // unplugged during the session
  // The routes end differently here. The output's default is no longer ours, so it is left alone;
  // the input's is still ours, but its saved UID finds no device, so the plug-in's microphone
  // stays. Both keys go, because apply removes a key before either check.
  apply(false);
  EXPECT_EQ(devices_.defaults[Which::output], headphones);
  EXPECT_EQ(devices_.defaults[Which::input], microphone_);
  EXPECT_FALSE(settings_.value("restoreOutputDevice"));
  EXPECT_FALSE(settings_.value("restoreInputDevice"));
}

TEST_F(AudioRoutingTest, WithoutThePlugInNothingChangesAndAFailedSwitchKeepsItsKey) {
  // The lookup of our device fails before anything is saved, so neither the default nor the key
  // changes.
  devices_.remove(speakers_);
  AudioRouting::apply(devices_, settings_, AudioRouting::soundRoutes, true, log);
  EXPECT_EQ(devices_.defaults[Which::output], defaults_);
  EXPECT_FALSE(settings_.value("restoreOutputDevice"));
  EXPECT_FALSE(AudioRouting::device(devices_, AudioRouting::speakersUID));
  // Here the microphone exists, so its key is written first and the refused switch then skips the
  // log line. The key left behind does no harm to the default: a later restore drops it when the
  // current device isn't ours.
  devices_.failSetDefault = true;
  AudioRouting::apply(devices_, settings_, AudioRouting::microphoneRoutes, true, log);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(settings_.text("restoreInputDevice"), "builtin-mic");
}

}  // namespace
}  // namespace tarnwick
