// The host program's tray on GNOME Shell: a private headless shell whose
// AppIndicator extension is the StatusNotifier watcher and host, and the
// real host program on it. A probe on the session bus
// (testdata/gnome-tray-probe.py) reads what the extension reads: the
// registered item, its title and icon, its exported menu with the entries
// the interface shows; then it clicks the entries as the shell's menu does:
// "Tarnwick Host" opens the panel (on Wayland a window the shell places),
// "Settings…" the settings window, which takes the panel's place.
//
// With the tray there first, the panel is never a window of its own (a
// fresh home shows only the setup guide). Where the host starts before the
// tray (the extension enabled later), the panel is a window until the tray
// appears, and then the item registers and the window goes. A picture of
// the top bar lands in the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateGnomeShell.h"
#include "tests/Support/RunningHost.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RunningHost;
using Titles = std::vector<std::string>;

constexpr const char* panelTitle = "Tarnwick Host";
constexpr const char* setupTitle = "Set Up Tarnwick Host";

class HostGnomeTrayTest : public ::testing::TestWithParam<bool> {
 protected:
  static bool shows(const Titles& titles, const std::string& title) {
    return std::find(titles.begin(), titles.end(), title) != titles.end();
  }
};

TEST_P(HostGnomeTrayTest, TheItemRegistersWithTheShellsTrayAndItsMenuOpensThePanelAndTheSettings) {
  const bool trayLater = GetParam();
  RunningHost::Options options;
  options.gnome = true;
  options.gnomeShell = true;
  options.gnomeShellTrayLater = trayLater;
  options.pair = false;
  options.audioPlugIn = false;
  options.startNow = false;
  RunningHost host(options);
  std::filesystem::create_directories(TARNWICK_SCREENSHOT_DIR);
  ChildProcess probe(
      {"/usr/bin/python3", TARNWICK_GNOME_TRAY_PROBE, TARNWICK_SCREENSHOT_DIR, "Tarnwick Host", "Settings…"}, true);
  ASSERT_EQ(probe.readLine(30s), "ready");
  host.start(false);

  // Every window shown until the item registered, and then the probe's report.
  Titles shownBefore;
  bool trayEnabled = !trayLater;
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    line = probe.readLine(1s);
    if (line.rfind("windows: ", 0) != 0) {
      if (line.empty()) continue;
      break;
    }
    for (const std::string title : nlohmann::json::parse(line.substr(9)))
      if (!shows(shownBefore, title)) shownBefore.push_back(title);
    // Without a tray the panel is a window, and then the tray appears.
    if (!trayEnabled && shows(shownBefore, panelTitle)) {
      host.gnomeShell()->enableTray();
      trayEnabled = true;
    }
  }
  ASSERT_TRUE(trayEnabled) << "no panel window without the tray; the host's log:\n" << host.logText();
  ASSERT_FALSE(line.empty()) << "the probe said nothing; the host's log:\n" << host.logText();
  const auto seen = nlohmann::json::parse(line);
  SCOPED_TRACE(seen.dump(2));
  EXPECT_EQ(shows(shownBefore, panelTitle), trayLater);
  ASSERT_EQ(seen["registered"].size(), 1u);
  EXPECT_EQ(seen["Title"], "Tarnwick Host");
  EXPECT_EQ(seen["Status"], "Active");
  EXPECT_EQ(seen["IconName"], "org.tarnwick.host-symbolic");
  // The shell's icon theme lacks the host's icon here: the pictures stand in.
  EXPECT_FALSE(seen["IconPixmapSizes"].empty());
  // Drawn light for the shell's dark top bar.
  EXPECT_GT(seen["iconInkLightness"].get<double>(), 200.0);
  ASSERT_TRUE(seen["ToolTip"].is_array());
  EXPECT_EQ(seen["ToolTip"][2], "Tarnwick Host");
  EXPECT_EQ(seen["menuLabels"], (Titles{"Tarnwick Host", "Settings…"}));
  EXPECT_EQ(seen["barSaved"], true);
  // With the tray the panel is no window of its own.
  EXPECT_EQ(seen["windowsBefore"], (Titles{setupTitle}));
  ASSERT_EQ(seen["clicks"].size(), 2u);
  EXPECT_EQ(seen["clicks"][0]["windows"], (Titles{setupTitle, panelTitle}));
  EXPECT_EQ(seen["clicks"][1]["windows"], (Titles{"General — Tarnwick Host", setupTitle}));

  EXPECT_TRUE(host.running());
  EXPECT_EQ(host.stop(), 0);
  EXPECT_EQ(host.sanitizerReports(), "");
}

INSTANTIATE_TEST_SUITE_P(TrayFirstOrLater, HostGnomeTrayTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "TrayAfterTheHost" : "TrayBeforeTheHost"; });

}  // namespace
}  // namespace tarnwick
