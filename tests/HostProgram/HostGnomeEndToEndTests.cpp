// The host program on a GNOME Wayland session, driven by the client library
// over loopback: on a private headless mutter (its own bus, PipeWire and
// Wayland socket) with a user-mode PulseAudio, the host chooses the GNOME
// backends; a device pairs with the printed code and streams the virtual
// monitor mutter made for it at the device's size; a Wayland window on that
// monitor shows in the decoded frames and receives the pointer, a click and
// typed keys; a file lands in Downloads; a reconnect resumes on the kept
// display, and a restarted host takes it over from the helper that holds
// its mutter connection. SIGTERM ends the host with status 0.
//
// The cases share one running host and run in the order written.

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include "Platform/Mutter/Linux/MutterBus.h"
#include "Platform/Mutter/Linux/MutterDisplayState.h"
#include "tests/HostProgram/HostEndToEndFixture.h"
#include "tests/Support/MutterDesktopClient.h"
#include "tests/Support/NoisePng.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::PairedClient;
using testing::RunningHost;

struct Monitor {
  std::string connector;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The virtual monitor mutter shows for a screen cast, as the session's
// display configuration reports it.
std::optional<Monitor> virtualMonitor() {
  auto bus = MutterBus::open();
  auto state = bus ? MutterDisplayState::read(*bus) : std::nullopt;
  if (!state) return std::nullopt;
  for (const auto& monitor : state->monitors) {
    const MutterMode* mode = monitor.currentMode();
    const MutterLogicalMonitor* logical = state->logicalMonitorOf(monitor.connector);
    if (monitor.isScreenCastMonitor() && mode && logical)
      return Monitor{monitor.connector, logical->x, logical->y, mode->width, mode->height};
  }
  return std::nullopt;
}

class HostGnomeEndToEndTest : public testing::HostEndToEndFixture {
 protected:
  static void SetUpTestSuite() {
    RunningHost::Options options;
    options.gnome = true;
    options.audioPlugIn = false;  // sound is the X11 test's; this one is about the desktop
    startHost(options);
  }
  static void TearDownTestSuite() {
    delete window;
    window = nullptr;
    stopHost();
  }
  // mutter sends a monitor's frames when it changes: a stream's first frame,
  // then one per change of the window (which turns its colours).
  static bool framesArrive(std::size_t count) {
    for (std::size_t i = 0; i < count && window; ++i) {
      ::kill(window->pid(), SIGUSR1);
      std::this_thread::sleep_for(50ms);
    }
    return client->waitForFrames(count, 20s);
  }
  static void connectsToTheKeptDisplay(std::size_t before) {
    ASSERT_TRUE(connected());
    EXPECT_TRUE(framesArrive(3));
    EXPECT_TRUE(host->waitForLog(" Resuming on virtual display " + displayID + "\n", 10s, before))
        << host->logText().substr(before);
    const auto monitor = virtualMonitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->connector, connector);
  }
  // The window's next line that starts with `kind`.
  static std::string next(const char* kind) {
    for (std::string line; !(line = window->readLine(10s)).empty();)
      if (line.rfind(kind, 0) == 0) return line;
    return {};
  }

  static inline ChildProcess* window = nullptr;
  static inline std::string connector;
  static inline std::string displayID;
};

TEST_F(HostGnomeEndToEndTest, PairsAndStreamsTheVirtualMonitorMutterMadeAtTheDevicesSize) {
  logged(" Desktop: GNOME on Wayland\n");
  ASSERT_EQ(host->pairingCode().size(), 6u);
  const HostPairing pairing = client->pair(host->pairingCode());
  EXPECT_FALSE(pairing.hostID.empty());
  logged(" Paired with Test iPad (" + pairing.deviceID + ") from 127.0.0.1:");

  ASSERT_TRUE(connected());
  EXPECT_EQ(std::pair(info.width, info.height), std::pair(std::int64_t{2420}, std::int64_t{1668}));
  ASSERT_TRUE(framesArrive(1)) << host->logText();
  const auto frame = client->received().lastFrame;
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frame.pixelBuffer.width(), std::size_t(info.width));
  EXPECT_EQ(frame->frame.pixelBuffer.height(), std::size_t(info.height));

  std::smatch created;
  const std::string log = host->logText();
  ASSERT_TRUE(
      std::regex_search(log, created, std::regex(" Created virtual display ([0-9]+) \\(2420x1668 pixels at 2x")))
      << log;
  displayID = created[1];
  logged(" Streaming 2420x1668 at ");
  const auto monitor = virtualMonitor();
  ASSERT_TRUE(monitor) << "mutter shows no virtual monitor";
  connector = monitor->connector;
  EXPECT_EQ(std::pair(monitor->width, monitor->height), std::pair(2420, 1668));
  EXPECT_EQ(std::to_string(displayIDForConnector(connector)), displayID);
}

TEST_F(HostGnomeEndToEndTest, AWaylandWindowOnTheDisplayShowsAndTakesThePointerAClickAndKeys) {
  ASSERT_TRUE(client->isConnected());
  ASSERT_FALSE(connector.empty());
  window = new ChildProcess({TARNWICK_WAYLAND_COLOUR_WINDOW, connector}, true);
  ASSERT_EQ(window->readLine(20s).rfind("shown", 0), 0u);
  // mutter animates a window that appears; input during the animation lands
  // where the window is drawn, not where it will be.
  std::this_thread::sleep_for(1s);

  // Its top left quadrant is red (high Cr, low Cb), its bottom right white,
  // again after four turns.
  client->clearReceived();
  for (int turn = 0; turn < 4; ++turn) {
    ::kill(window->pid(), SIGUSR1);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(client->waitFor(
      [](const PairedClient::Received& r) {
        if (!r.lastFrame || r.lastFrame->frame.pixelBuffer.format() != PixelFormat::nv12VideoRange) return false;
        const ImageBuffer& picture = r.lastFrame->frame.pixelBuffer;
        const ImagePlane chroma = picture.plane(1);
        const ImagePlane luma = picture.plane(0);
        const std::uint8_t* red = chroma.data + (chroma.height / 4) * chroma.bytesPerRow + (chroma.width / 4) * 2;
        const std::uint8_t white = luma.data[(luma.height * 3 / 4) * luma.bytesPerRow + luma.width * 3 / 4];
        return red[1] > 200 && red[0] < 128 && white > 200;
      },
      20s))
      << "no frame showed the window's colours";

  // The pointer, in video pixels, lands where the display maps them; the
  // window covers the monitor and mutter shows the device's pixels at scale 1.
  const std::int64_t px = 605, py = 417;
  client->send(RemoteInput::Pointer{px, py, {}});
  client->send(RemoteInput::Pointer{px, py, PointerButtons::left});
  client->send(RemoteInput::Pointer{px, py, {}});
  const std::string press = next("press");
  std::smatch at;
  ASSERT_TRUE(std::regex_match(press, at, std::regex("press 1 ([0-9]+) ([0-9]+)"))) << press << host->logText();
  EXPECT_LE(std::abs(std::stoi(at[1]) - int(px)), 1) << press;
  EXPECT_LE(std::abs(std::stoi(at[2]) - int(py)), 1) << press;
  EXPECT_EQ(next("release"), "release 1");

  for (std::uint32_t key : {'h', 'i', '7'}) {
    client->send(RemoteInput::Key{KeySym(key), true});
    client->send(RemoteInput::Key{KeySym(key), false});
  }
  EXPECT_EQ(next("key "), "key h");
  EXPECT_EQ(next("key "), "key i");
  EXPECT_EQ(next("key "), "key 7");
}

TEST_F(HostGnomeEndToEndTest, AFileLandsInDownloads) {
  ASSERT_TRUE(client->isConnected());
  EXPECT_FALSE(sendsAFileToDownloads().empty());
}

// The image goes to mutter's clipboard, where a Wayland program pastes it.
TEST_F(HostGnomeEndToEndTest, AClipboardImageBecomesTheDesktopsClipboard) {
  ASSERT_TRUE(client->isConnected());
  const std::vector<std::uint8_t> png = testing::noisePng(160, 300);
  client->send(RemoteInput::ClipboardImage{"public.png", ByteBuffer::copy(png)});
  logged(" Clipboard: an image from the client (" + std::to_string(png.size() / 1024) + " KB)");
  testing::TemporaryFolder folder("HostGnomeClipboard");
  const std::string expected(png.begin(), png.end());
  std::string pasted;
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        pasted = testing::waylandProgramPastes(folder, "image/png");
        return pasted == expected;
      },
      20s))
      << "a Wayland program pasted " << pasted.size() << " bytes of image/png";
}

TEST_F(HostGnomeEndToEndTest, ReconnectingResumesOnTheKeptDisplay) {
  ASSERT_FALSE(connector.empty());
  connectsToTheKeptDisplay(leavesAndTheDisplayIsKept(displayID));
}

// The helper owns the mutter connection the virtual monitor lives on, so
// the monitor outlives the host that quit and the next one takes it over.
TEST_F(HostGnomeEndToEndTest, ARestartedHostTakesOverTheKeptDisplay) {
  ASSERT_FALSE(displayID.empty());
  const std::size_t before = restartsAndTakesOverTheKeptDisplay(displayID, [] {
    const auto kept = virtualMonitor();
    ASSERT_TRUE(kept) << "the virtual monitor went with the host";
    EXPECT_EQ(kept->connector, connector);
  });
  connectsToTheKeptDisplay(before);
}

TEST_F(HostGnomeEndToEndTest, QuitsCleanlyOnSigtermDuringASession) {
  ASSERT_TRUE(client->isConnected());
  client->clearReceived();
  ASSERT_TRUE(framesArrive(1));
  quitsOnSigtermDuringTheSession();
}

}  // namespace
}  // namespace tarnwick
