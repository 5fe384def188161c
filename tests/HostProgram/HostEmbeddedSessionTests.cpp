// The host as scripts/run-host runs it on a machine without a desktop:
// inside scripts/embedded-session, from a fresh home, with
// --install-audio-plugin. The session brings its own X server, bus,
// PulseAudio, PipeWire and keyring; the host installs its audio plug-in and
// starts the plug-in's host, so a tone played to "Speakers" reaches the
// device as audio; the camera extension's node is in the session's PipeWire;
// and the keyring, kept in the home's data folder, holds the pairing key
// across a restart of the whole session, so the device paired before
// connects after it without pairing again. The plug-in host the host
// started publishes its devices again after its sound server restarted. A
// restart of the host alone keeps the session for the display handed over.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Platform/Settings/SettingsStore.h"
#include "tests/Support/PairedClient.h"
#include "tests/Support/PrivatePipeWire.h"
#include "tests/Support/RunningHost.h"
#include "tests/Support/ToneCheck.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::PairedClient;
using testing::RunningHost;

TEST(HostEmbeddedSessionTest, SoundWorksFromAFreshHomeAndAPairingSurvivesARestart) {
  RunningHost::Options options;
  options.embeddedSession = true;
  RunningHost host(options);
  ASSERT_FALSE(host.embeddedSoundServer().empty()) << "the session started no sound server";
  PairedClient client(host.port());
  client.pair(host.pairingCode());
  EXPECT_TRUE(host.waitForLog(" Audio driver install: done\n", 30s)) << host.logText();
  // The camera is on by default; its node is in the session's PipeWire.
  EXPECT_TRUE(host.waitForLog(" Camera extension active\n", 20s)) << host.logText();
  EXPECT_TRUE(
      testing::waitUntil([] { return testing::dumpPipeWire().find("\"Tarnwick Camera\"") != std::string::npos; }, 10s));

  ASSERT_NO_THROW(client.connect()) << host.logText();
  std::string sink;
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        host.runSoundTool({"pactl", "get-default-sink"}, &sink);
        return sink.rfind("org.tarnwick.audio.speakers", 0) == 0;
      },
      10s))
      << "the default output is " << sink;
  EXPECT_EQ(testing::playToneAndListen(host, client), "");
  client.disconnect();

  // The whole session ends and a new one starts on the same home.
  EXPECT_EQ(host.stop(), 0);
  const std::size_t before = host.logText().size();
  host.start(false);
  EXPECT_EQ(host.logText().find("using a key for this run only", before), std::string::npos) << host.logText();
  EXPECT_EQ(host.logText().find("Created this Mac's pairing identity", before), std::string::npos);
  try {
    client.connect();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the device paired before the restart could not connect: " << error.what() << "\n"
                  << host.logText().substr(before);
  }
  EXPECT_TRUE(host.waitForLog(" Client connected: Test iPad from 127.0.0.1:", 10s, before));
  client.disconnect();
  EXPECT_EQ(host.stop(), 0);
  EXPECT_EQ(host.sanitizerReports(), "");
}

// A restart of the host alone (SIGTERM, then scripts/embedded-session
// again) with the display handed over keeps the session's X server, and the
// next copy, which joins the session, takes the display over.
TEST(HostEmbeddedSessionTest, ARestartedHostTakesTheHandedOverDisplayOverInTheSameSession) {
  RunningHost::Options options;
  options.embeddedSession = true;
  RunningHost host(options);
  // The first start measures the encoder in the background: the session
  // before the restart and the one after then negotiate the same frame rate,
  // so the kept display (made for one rate) is resumed.
  ASSERT_TRUE(host.waitForLog(" megapixels a second\n", 60s)) << host.logText();
  PairedClient client(host.port());
  client.pair(host.pairingCode());
  // The listener is made again with the new device's key.
  EXPECT_TRUE(host.waitForLog(" Pairing window closed\n", 10s));
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        try {
          client.connect();
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      10s))
      << host.logText();
  ASSERT_TRUE(client.waitForFrames(3, 20s)) << host.logText();
  std::smatch created;
  const std::string log = host.logText();
  ASSERT_TRUE(std::regex_search(log, created, std::regex(" Created virtual display ([0-9]+) ")));
  const std::string displayID = created[1];
  const std::string display = host.display();
  client.disconnect();
  EXPECT_TRUE(host.waitForLog(" Keeping virtual display " + displayID + " for ", 10s));

  const std::size_t before = host.logText().size();
  host.settings().set("handOverDisplayOnQuit", true);
  EXPECT_EQ(host.stopHostInSession(), 0);
  EXPECT_TRUE(host.waitForLog(" Handing virtual display " + displayID + " over to the next copy of ", 1s, before))
      << host.logText().substr(before);

  host.start(false);
  EXPECT_EQ(host.display(), display) << "a new session was started instead of joining the kept one";
  EXPECT_TRUE(host.waitForLog(" Took over virtual display " + displayID + " from helper ", 15s, before))
      << host.logText().substr(before);
  ASSERT_NO_THROW(client.connect()) << host.logText().substr(before);
  EXPECT_TRUE(host.waitForLog(" Resuming on virtual display " + displayID + "\n", 10s, before))
      << host.logText().substr(before);
  client.disconnect();
  EXPECT_EQ(host.stop(), 0);
  EXPECT_EQ(host.sanitizerReports(), "");
}

TEST(HostEmbeddedSessionTest, ThePlugInHostComesBackAfterItsSoundServerRestarts) {
  RunningHost::Options options;
  options.pair = false;
  options.hostInstallsAudioPlugIn = true;
  RunningHost host(options);
  EXPECT_TRUE(host.waitForLog(" Audio driver install: done\n", 30s)) << host.logText();
  const auto speakersPublished = [&] {
    std::string sinks;
    host.runSoundTool({"pactl", "list", "short", "sinks"}, &sinks);
    return sinks.find("org.tarnwick.audio.speakers\t") != std::string::npos;
  };
  ASSERT_TRUE(speakersPublished());
  host.restartSoundServer();
  EXPECT_TRUE(testing::waitUntil(speakersPublished, 15s));
  EXPECT_EQ(host.stop(), 0);
  EXPECT_EQ(host.sanitizerReports(), "");
}

}  // namespace
}  // namespace tarnwick
