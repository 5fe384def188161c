// The host program's tray on GNOME Shell: a private headless shell whose
// AppIndicator extension is the StatusNotifier watcher and host, and the
// real host program started on it after the shell. A probe on the session
// bus (testdata/gnome-tray-probe.py) reads what the extension reads: the
// registered item, its title and icon, its exported menu with the entries
// the interface shows, and then clicks "Settings…" in that menu as the
// shell's menu does, which opens the settings window. Before that only the
// setup guide of a fresh home is shown: with a tray the panel is no window of
// its own. A picture of the top bar lands in the build tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/RunningHost.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RunningHost;

TEST(HostGnomeTrayTest, TheItemRegistersWithTheShellsTrayAndItsMenuOpensTheSettings) {
  RunningHost::Options options;
  options.gnome = true;
  options.gnomeShell = true;
  options.pair = false;
  options.audioPlugIn = false;
  options.startNow = false;
  RunningHost host(options);
  std::filesystem::create_directories(TARNWICK_SCREENSHOT_DIR);
  ChildProcess probe({"/usr/bin/python3", TARNWICK_GNOME_TRAY_PROBE, TARNWICK_SCREENSHOT_DIR, "Settings…"}, true);
  ASSERT_EQ(probe.readLine(30s), "ready");
  host.start(false);

  const std::string line = probe.readLine(90s);
  ASSERT_FALSE(line.empty()) << "the probe said nothing; the host's log:\n" << host.logText();
  const auto seen = nlohmann::json::parse(line);
  SCOPED_TRACE(seen.dump(2));
  ASSERT_EQ(seen["registered"].size(), 1u);
  EXPECT_EQ(seen["Title"], "Tarnwick Host");
  EXPECT_EQ(seen["Status"], "Active");
  EXPECT_EQ(seen["IconName"], "org.tarnwick.host-symbolic");
  // The shell's icon theme lacks the host's icon here: the pictures stand in.
  EXPECT_FALSE(seen["IconPixmapSizes"].empty());
  ASSERT_TRUE(seen["ToolTip"].is_array());
  EXPECT_EQ(seen["ToolTip"][2], "Tarnwick Host");
  EXPECT_EQ(seen["menuLabels"], (std::vector<std::string>{"Tarnwick Host", "Settings…"}));
  // A fresh home shows the setup guide; the panel is no window of its own.
  EXPECT_EQ(seen["windowsBefore"], (std::vector<std::string>{"Set Up Tarnwick Host"}));
  EXPECT_EQ(seen["windowsAfter"], (std::vector<std::string>{"General — Tarnwick Host", "Set Up Tarnwick Host"}));
  EXPECT_EQ(seen["barSaved"], true);

  EXPECT_TRUE(host.running());
  EXPECT_EQ(host.stop(), 0);
  EXPECT_EQ(host.sanitizerReports(), "");
}

}  // namespace
}  // namespace tarnwick
