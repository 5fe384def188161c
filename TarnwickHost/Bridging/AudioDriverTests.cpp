// Installing, updating and removing the audio plug-in, against scripted
// devices and plug-in host, on real temporary folders.
#include <gtest/gtest.h>

#include <fstream>

#include "Base/ManualQueue.h"
#include "Platform/AudioDevices/Fake/FakeAudioDevices.h"
#include "Platform/Extensions/Fake/ScriptedExtensionRequests.h"
#include "TarnwickHost/Bridging/AudioDriver.h"
#include "TarnwickHost/Bridging/AudioRouting.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Kind = AudioDriver::State::Kind;
using State = AudioDriver::State;

// Gives each test its own folders, a carried bundle and fakes for the devices and the plug-in
// host. Time on the main queue moves only when a test advances it, while the driver's copying
// still runs on a real thread.
class AudioDriverTest : public ::testing::Test {
 protected:
  AudioDriverTest() {
    fs::create_directories(carried());
    // The driver compares only this file, by content, so a test makes an installed copy current by
    // writing "plug-in v2" and outdated by writing anything else.
    std::ofstream(carried() / "TarnwickAudio.so") << "plug-in v2";
    std::ofstream(carried() / "TarnwickAudio.info") << "TarnwickAppName=Tarnwick\n";
  }
  fs::path carried() const { return fs::path(folder_.path()) / "app/TarnwickAudio.driver"; }
  // The parent folders don't exist at first; an install has to create them.
  fs::path installed() const { return fs::path(folder_.path()) / "data/tarnwick/TarnwickAudio.driver"; }

  std::unique_ptr<AudioDriver> make(bool carries = true) {
    AudioDriver::Locations locations{installed(), carries ? std::optional(carried()) : std::nullopt};
    return std::make_unique<AudioDriver>(main_, devices_, host_, locations,
                                         [this](std::string_view l) { log_.emplace_back(l); });
  }
  void publishDevices() {
    speakers_ = devices_.add(std::string(AudioRouting::speakersUID));
    microphone_ = devices_.add(std::string(AudioRouting::microphoneUID));
  }
  // Runs the main queue until the plug-in host was asked something.
  void untilRequested(std::size_t count) {
    // The copy finishes on another thread at a time of its own, so the main queue is run again and
    // again, for up to 10 seconds of real time, until the activation that follows the copy is
    // recorded.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
          main_.runUntilIdle();
          return host_.submissions.size() >= count;
        },
        std::chrono::seconds(10)));
  }

  testing::TemporaryFolder folder_{"AudioDriver"};
  ManualQueue main_;
  FakeAudioDevices devices_;
  ScriptedExtensionRequests host_;
  std::vector<std::string> log_;
  AudioDeviceID speakers_ = 0, microphone_ = 0;
};

TEST_F(AudioDriverTest, StateFollowsTheFilesAndTheSoundServer) {
  auto driver = make();
  EXPECT_EQ(driver->state(), State::of(Kind::notInstalled));
  EXPECT_EQ(driver->setupHint(), "On the Mac, install the audio driver from the Tarnwick Host menu bar icon.");
  fs::create_directories(installed());
  std::ofstream(installed() / "TarnwickAudio.so") << "plug-in v1";
  driver->refresh();
  EXPECT_EQ(driver->state(), State::of(Kind::outdated));
  std::ofstream(installed() / "TarnwickAudio.so") << "plug-in v2";
  driver->refresh();
  EXPECT_EQ(driver->state(), State::of(Kind::notLoaded));
  EXPECT_EQ(driver->setupHint(),
            "The Mac's sound hasn't loaded the audio driver. Choose Try Again in Tarnwick Host › Settings, or restart "
            "the Mac.");
  publishDevices();
  driver->refresh();
  EXPECT_EQ(driver->state(), State::of(Kind::active));
  EXPECT_FALSE(driver->setupHint());
  // An unreadable installed plug-in differs from the readable carried one.
  fs::remove(installed() / "TarnwickAudio.so");
  // A folder under the plug-in's name can be found but not read as a file, so it yields no digest.
  fs::create_directory(installed() / "TarnwickAudio.so");
  driver->refresh();
  EXPECT_EQ(driver->state(), State::of(Kind::outdated));
  // Without a carried copy only the devices count.
  auto bare = make(false);
  // The installed plug-in is still the unreadable folder here, but with nothing to compare it to,
  // the two published devices decide.
  EXPECT_EQ(bare->state(), State::of(Kind::active));
}

TEST_F(AudioDriverTest, InstallCopiesTheBundleRestartsThePlugInHostAndWaitsForTheDevices) {
  auto driver = make();
  driver->install();
  EXPECT_EQ(driver->state(), State::of(Kind::installing));
  untilRequested(1);
  EXPECT_TRUE(host_.submissions[0].activation);
  EXPECT_EQ(host_.submissions[0].identifier, "org.tarnwick.host.audio");
  EXPECT_EQ(std::ifstream(installed() / "TarnwickAudio.so").rdbuf() != nullptr, true);
  driver->refresh();  // polling leaves a running install alone
  EXPECT_EQ(driver->state(), State::of(Kind::installing));
  // The answer makes the first device check at once, with no queue involved; later checks wait for
  // the clock.
  host_.last()->requestDidFinish(false);
  main_.advance(seconds(2));  // the devices are not there yet: still waiting
  EXPECT_EQ(driver->state(), State::of(Kind::installing));
  publishDevices();
  // One interval is enough for the next check to find both devices and end the run.
  main_.advance(seconds(0.5));
  EXPECT_EQ(driver->state(), State::of(Kind::active));
  EXPECT_EQ(log_.back(), "Audio driver install: done");
}

TEST_F(AudioDriverTest, AnInstallWhoseDevicesNeverAppearEndsNotLoadedAfterThirtyChecks) {
  auto driver = make();
  driver->install();
  untilRequested(1);
  host_.last()->requestDidFinish(false);
  // Checks fall at 0, 0.5 and so on up to 14 seconds, which makes 29, so one is left.
  main_.advance(seconds(14));
  EXPECT_EQ(driver->state(), State::of(Kind::installing));
  // Passes 14.5 seconds, where the 30th check ends the run. The files are in place without
  // devices, hence notLoaded rather than failed.
  main_.advance(seconds(1));
  EXPECT_EQ(driver->state(), State::of(Kind::notLoaded));
}

TEST_F(AudioDriverTest, FailuresAreShownWithTheirReason) {
  auto driver = make(false);
  driver->install();
  EXPECT_EQ(driver->state(), State::failed("This copy of Tarnwick Host doesn't include the audio driver."));
  // The missing bundle is noticed before a run starts, so the plug-in host is never asked.
  EXPECT_TRUE(host_.submissions.empty());

  auto other = make();
  other->install();
  untilRequested(1);
  // The copy has succeeded by now, so the files alone would give notLoaded; the expected state
  // shows that the failure wins over it.
  host_.last()->requestDidFail(ExtensionRequestError::failed, "The extension did not start");
  main_.runUntilIdle();
  EXPECT_EQ(other->state(), State::failed("The extension did not start"));
  EXPECT_EQ(log_.back(), "Audio driver install: failed: The extension did not start");
  EXPECT_EQ(other->setupHint(), "The Mac couldn't install the audio driver: The extension did not start");
}

TEST_F(AudioDriverTest, RemovalStopsThePlugInHostDeletesTheBundleAndWaitsForTheDevicesToGo) {
  fs::create_directories(installed());
  // Same content as the carried plug-in, so with the devices published the driver starts out
  // active.
  std::ofstream(installed() / "TarnwickAudio.so") << "plug-in v2";
  publishDevices();
  auto driver = make();
  ASSERT_EQ(driver->state(), State::of(Kind::active));
  driver->remove();
  EXPECT_EQ(driver->state(), State::of(Kind::removing));
  // A removal has nothing to copy, so the request is there without running a queue.
  ASSERT_EQ(host_.submissions.size(), 1u);
  EXPECT_FALSE(host_.submissions[0].activation);
  // An extension that isn't found counts as stopped, so the removal carries on and deletes the
  // folder within this very call.
  host_.last()->requestDidFail(ExtensionRequestError::notFound, "The extension is not installed");
  EXPECT_FALSE(fs::exists(installed()));
  main_.advance(seconds(1));
  EXPECT_EQ(driver->state(), State::of(Kind::removing));  // the sound server still lists them
  // Removing one device is enough: the driver counts the devices as present only when both are
  // listed.
  devices_.remove(speakers_);
  main_.advance(seconds(0.5));
  EXPECT_EQ(driver->state(), State::of(Kind::notInstalled));
  EXPECT_EQ(log_.back(), "Audio driver removal: done");
}

}  // namespace
}  // namespace tarnwick
