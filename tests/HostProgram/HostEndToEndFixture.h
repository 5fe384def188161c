#pragma once
// What the end-to-end tests of the host program share on every desktop: one
// running host for the whole suite with a paired client device, the
// host's log in failures, and the steps that read the same on every
// desktop (a file into Downloads, the hand-over to a restarted host).

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "Platform/Settings/SettingsStore.h"
#include "RemoteCore/Branding.h"
#include "tests/Support/PairedClient.h"
#include "tests/Support/RunningHost.h"

namespace tarnwick::testing {

class HostEndToEndFixture : public ::testing::Test {
 protected:
  // Starts the host and makes the client. The first start measures the
  // encoder in the background; every case's session then negotiates the
  // same frame rate, so a kept display (made for one rate) is resumed.
  static void startHost(RunningHost::Options options) {
    using namespace std::chrono_literals;
    host = new RunningHost(std::move(options));
    if (!host->waitForLog(" megapixels a second\n", 60s)) ADD_FAILURE() << "no encoder figure:\n" << host->logText();
    client = new PairedClient(host->port());
  }
  static void stopHost() {
    delete client;
    client = nullptr;
    if (host && host->running()) {
      ADD_FAILURE() << "the host still ran after the last case";
      host->stop();
    }
    delete host;
    host = nullptr;
  }

  static bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const bool found = host->waitForLog(text, limit);
    if (!found) ADD_FAILURE() << "the host's log lacks \"" << text << "\":\n" << host->logText();
    return found;
  }
  // Connects the device; a failure shows the host's log.
  static bool connected() {
    try {
      info = client->connect();
      return true;
    } catch (const std::exception& error) {
      ADD_FAILURE() << "connecting failed: " << error.what() << "\nthe host's log:\n" << host->logText();
      return false;
    }
  }

  // Sends a text file of about 170 KB; its path in Downloads once it
  // arrived whole and the host logged it, else empty.
  static std::filesystem::path sendsAFileToDownloads() {
    const std::filesystem::path file = host->home() / "tmp" / "notes.txt";
    std::string contents;
    for (int i = 0; i < 20000; ++i) contents += "line " + std::to_string(i) + "\n";
    std::ofstream(file, std::ios::binary) << contents;
    const std::string saved = client->sendFile(file, "notes.txt");
    EXPECT_EQ(saved, "notes.txt");
    const std::filesystem::path arrived = host->downloadsFolder() / saved;
    std::ifstream in(arrived, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), contents);
    if (!logged(" Saved notes.txt from Test iPad (" + std::to_string(contents.size() / 1024) + " KB)")) return {};
    return arrived;
  }

  // The device leaves; the host keeps its display `displayID`. Returns the
  // log's size before the device left.
  static std::size_t leavesAndTheDisplayIsKept(const std::string& displayID) {
    using namespace std::chrono_literals;
    const std::size_t before = host->logText().size();
    client->disconnect();
    EXPECT_TRUE(host->waitForLog(" Session ended: closed by client\n", 10s, before)) << host->logText().substr(before);
    EXPECT_TRUE(host->waitForLog(" Keeping virtual display " + displayID + " for ", 10s, before));
    return before;
  }

  // Asked to hand its display over and quit, the host leaves the kept
  // display `displayID` to the next instance, which takes it over from the
  // helper; `whileStopped` runs between the two instances. Returns the
  // log's size before the first step.
  static std::size_t restartsAndTakesOverTheKeptDisplay(const std::string& displayID,
                                                        const std::function<void()>& whileStopped = {}) {
    using namespace std::chrono_literals;
    const std::size_t before = host->logText().size();
    client->disconnect();
    EXPECT_TRUE(host->waitForLog(" Keeping virtual display " + displayID + " for ", 10s, before));
    host->settings().set("handOverDisplayOnQuit", true);
    EXPECT_EQ(host->stop(), 0);
    EXPECT_TRUE(host->waitForLog(" Handing virtual display " + displayID + " over to the next copy of " +
                                     std::string(Branding::hostAppName) + "\n",
                                 1s, before))
        << host->logText().substr(before);
    if (whileStopped) whileStopped();
    host->start(false);
    EXPECT_TRUE(host->waitForLog(" Took over virtual display " + displayID + " from helper ", 15s, before))
        << host->logText().substr(before);
    return before;
  }

  // SIGTERM in the middle of a session: the host ends it and exits with 0,
  // and none of its processes left a sanitizer report.
  static void quitsOnSigtermDuringTheSession() {
    using namespace std::chrono_literals;
    EXPECT_EQ(host->stop(), 0);
    EXPECT_NE(host->logText().find(" Quit requested\n"), std::string::npos) << host->logText();
    EXPECT_TRUE(client->waitFor([](const PairedClient::Received& r) { return r.disconnected; }, 10s));
    client->disconnect();
    EXPECT_EQ(host->sanitizerReports(), "");
  }

  static inline RunningHost* host = nullptr;
  static inline PairedClient* client = nullptr;
  static inline HostInfo info;
};

}  // namespace tarnwick::testing
