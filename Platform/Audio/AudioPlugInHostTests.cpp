// Loads the built plug-in into the host, as the audio server does.

#include <gtest/gtest.h>

#include "Base/Error.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioPlugInHost.h"

namespace tarnwick::audio {
namespace {

TEST(AudioPlugInHost, LoadsThePlugInAndListsItsDevices) {
  // The volume has to be stored before the host is built, because the host's constructor
  // initialises the plug-in with this storage.
  PlugInStorage storage("");
  AudioValueRef stored = AudioNumberCreateFloat32(0.5f);
  storage.write("volume", stored);
  // Gives back the one reference that the create call returned.
  AudioValueRelease(stored);

  // Declared before the host, so it is destroyed after it and the listener's reference stays valid
  // for the host's whole life.
  std::vector<std::pair<AudioObjectID, uint32_t>> changes;
  AudioPlugInHost host(TARNWICK_AUDIO_MODULE, storage,
                       [&](AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses) {
                         // One notification can carry several addresses; each becomes its own
                         // pair.
                         for (const auto& a : addresses) changes.emplace_back(object, a.selector);
                       });
  EXPECT_EQ(host.initializeStatus(), 0);

  const std::vector<AudioDeviceDescription> devices = host.devices();
  // Stops the test on a wrong count, since the loop and the IO calls below index the list.
  ASSERT_EQ(devices.size(), 4u);
  struct Expected {
    const char* uid;
    const char* name;
    bool isInput, isHidden, canBeDefault;
    uint32_t channels;
  };
  const Expected expected[] = {
      {"org.tarnwick.audio.speakers", "Tarnwick Speakers", false, false, true, 2},
      {"org.tarnwick.audio.speakers-tap", "Tarnwick Speakers Tap", true, true, false, 2},
      {"org.tarnwick.audio.microphone", "Tarnwick Microphone", true, false, true, 1},
      {"org.tarnwick.audio.microphone-feed", "Tarnwick Microphone Feed", false, true, false, 1},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(devices[i].uid, expected[i].uid);
    EXPECT_EQ(devices[i].name, expected[i].name);
    EXPECT_EQ(devices[i].isInput, expected[i].isInput);
    EXPECT_EQ(devices[i].isHidden, expected[i].isHidden);
    EXPECT_EQ(devices[i].canBeDefault, expected[i].canBeDefault);
    EXPECT_EQ(devices[i].channels, expected[i].channels);
    EXPECT_EQ(devices[i].sampleRate, 48000.0);
  }

  // The stored volume reached the plug-in: what "Speakers" plays arrives at
  // the tap at a quarter of its amplitude.
  EXPECT_TRUE(host.willDo(devices[0].device, kAudioServerPlugInIOOperationWriteMix));
  EXPECT_TRUE(host.willDo(devices[1].device, kAudioServerPlugInIOOperationReadInput));
  EXPECT_EQ(host.startIO(devices[0].device), 0);
  AudioServerPlugInIOCycleInfo cycle{};
  // Writing and reading use the same sample time, so the read asks for the two frames just
  // written.
  cycle.outputTime.sampleTime = 1000;
  cycle.inputTime.sampleTime = 1000;
  // Two interleaved stereo frames, (1, -1) and (0.5, -0.5); doIO is given 2 frames, not 4 samples.
  float frames[4] = {1, -1, 0.5f, -0.5f};
  EXPECT_EQ(host.doIO(devices[0], kAudioServerPlugInIOOperationWriteMix, 2, cycle, frames), 0);
  float tap[4] = {};
  EXPECT_EQ(host.doIO(devices[1], kAudioServerPlugInIOOperationReadInput, 2, cycle, tap), 0);
  // The stored 0.5 acts as a gain of 0.25, so 0.5 arrives as 0.125. These values are exact in
  // binary, which allows comparing without a tolerance.
  EXPECT_EQ(std::vector<float>(tap, tap + 4), (std::vector<float>{0.25f, -0.25f, 0.125f, -0.125f}));
  EXPECT_EQ(host.stopIO(devices[0].device), 0);
  // One entry comes from starting and one from stopping. The listener was in place during loading
  // too, so a notification sent then would break the match.
  EXPECT_EQ(changes, (std::vector<std::pair<AudioObjectID, uint32_t>>{
                         {devices[0].device, kAudioDevicePropertyDeviceIsRunning},
                         {devices[0].device, kAudioDevicePropertyDeviceIsRunning}}));

  // Starts negative so that a call that leaves it unset fails the check below.
  double sampleTime = -1;
  uint64_t hostTime = 0;
  EXPECT_EQ(host.zeroTimeStamp(devices[0].device, sampleTime, hostTime), 0);
  EXPECT_GE(sampleTime, 0.0);
}

TEST(AudioPlugInHost, RefusesALibraryWithoutInformation) {
  PlugInStorage storage("");
  try {
    // The constructor is expected to throw, so the next line runs only if it returns.
    AudioPlugInHost("/nonexistent/TarnwickAudio.so", storage, nullptr);
    ADD_FAILURE() << "loaded a plug-in without an information file";
  } catch (const Failure<AudioError>& failure) {
    EXPECT_EQ(failure.value().code, AudioError::Code::plugIn);
    // The expected path is the library's with .so replaced by .info.
    EXPECT_NE(failure.value().description().find("/nonexistent/TarnwickAudio.info"), std::string::npos)
        << failure.value().description();
  }
}

}  // namespace
}  // namespace tarnwick::audio
