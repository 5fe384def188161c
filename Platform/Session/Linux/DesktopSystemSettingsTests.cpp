// Which settings program each desktop gets for each page, found on a given
// search path and started for real; the pages X11 has no use for only log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Base/Testing/CapturingLogSink.h"
#include "Platform/Session/Linux/DesktopSystemSettings.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;

// The temporary folder is the whole search path given to the settings, so a settings program
// installed on the machine is never picked up.
class DesktopSystemSettingsTest : public ::testing::Test {
 protected:
  // A settings program on the search path that appends its arguments to a record.
  void install(const std::string& name) {
    // The script records its own base name and its arguments, for example "gnome-control-center
    // camera". The stream is a temporary, so the file is closed before it is made executable and
    // run.
    const auto program = std::filesystem::path(bin_.path()) / name;
    std::ofstream(program) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" << record_ << "'\n";
    // Sets the execute bit, without which the lookup would pass the script over.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  std::string recorded() {
    std::string all;
    // The program runs on its own after the opener has returned, so its record may appear later.
    // If none appears within 5 s, the result is an empty string and the caller's comparison fails.
    testing::waitUntil([&] { return std::filesystem::exists(record_); }, 5s);
    std::ifstream input(record_);
    std::getline(input, all);
    // The scripts append to one shared file; removing it makes the next case wait for its own
    // record instead of reading this one.
    std::filesystem::remove(record_);
    return all;
  }

  TemporaryFolder bin_{"settings-bin"};
  // Built from bin_, so it has to be declared after it.
  std::string record_ = bin_.path() + "/record";
  CapturingLogSink log_;
};

TEST_F(DesktopSystemSettingsTest, EachDesktopOpensItsOwnPages) {
  install("gnome-control-center");
  // Just the second of the two KDE names is installed, so the KDE notification row also covers the
  // fallback from systemsettings.
  install("systemsettings5");
  const struct {
    const char* desktop;
    const char* page;
    const char* expected;  // the program's record, or the log line
  } cases[] = {
      {"ubuntu:GNOME", "Privacy_Camera", "gnome-control-center camera"},
      {"GNOME", "Privacy_Microphone", "gnome-control-center microphone"},
      {"GNOME", "notifications", "gnome-control-center notifications"},
      {"KDE", "notifications", "systemsettings5 kcm_notifications"},
      {"KDE", "Privacy_Camera", "No Camera settings to open on this desktop"},
      {"XFCE", "notifications", "No notification settings to open on this desktop"},
      {"GNOME", "Privacy_ScreenCapture",
       "No Screen Recording settings to open: X11 lets every program capture the screen"},
      {"GNOME", "Privacy_Accessibility", "No Accessibility settings to open: X11 lets every program send input"},
      {"GNOME", "Privacy_Nonsense", "No privacy settings section named Privacy_Nonsense"},
  };
  for (const auto& c : cases) {
    DesktopSystemSettings settings(log_, std::string(c.desktop), bin_.path());
    // The log is shared by all the rows, so the count taken before the call tells whether this row
    // added a line.
    const auto lines = log_.messages().size();
    const bool opened = std::string(c.page) == "notifications" ? settings.openNotificationSettings("org.tarnwick.Host")
                                                               : settings.openPrivacySettings(c.page);
    // A page opened, or a line saying there is none and the answer false.
    EXPECT_EQ(opened, log_.messages().size() == lines) << c.desktop << " " << c.page;
    // A longer log means that the page was refused and `expected` is the log line; otherwise a
    // program was started and `expected` is its record.
    if (log_.messages().size() > lines)
      EXPECT_EQ(log_.messages().back(), c.expected) << c.desktop << " " << c.page;
    else
      EXPECT_EQ(recorded(), c.expected) << c.desktop << " " << c.page;
  }
}

TEST_F(DesktopSystemSettingsTest, MissingProgramsAndFailedStartsAreLogged) {
  // The folder is still empty here, so the lookup itself fails. This has to come before the
  // install below.
  DesktopSystemSettings nothingInstalled(log_, std::string("GNOME"), bin_.path());
  nothingInstalled.openPrivacySettings("Privacy_Camera");
  EXPECT_EQ(log_.messages().back(), "No Camera settings to open on this desktop");

  install("gnome-control-center");
  // The program must be installed for this case too: without it open() would stop at the "No
  // notification settings" line and never reach the launcher that fails.
  DesktopSystemSettings failing(log_, std::string("GNOME"), bin_.path(),
                                [](const std::vector<std::string>&) { return std::string("no memory"); });
  EXPECT_FALSE(failing.openNotificationSettings("org.tarnwick.Host"));
  EXPECT_EQ(log_.messages().back(), "Couldn't open the notification settings: no memory");

  failing.promptForAccessibility();
  failing.requestScreenRecording();
  // Each of the two calls above logs one line, so the last two entries are theirs, in call order.
  const auto lines = log_.messages();
  EXPECT_EQ(lines[lines.size() - 2], "No Accessibility prompt to show: X11 lets every program send input");
  EXPECT_EQ(lines.back(), "No Screen Recording prompt to show: X11 lets every program capture the screen");
}

}  // namespace
}  // namespace tarnwick
