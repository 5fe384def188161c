// The autostart entry as a desktop reads it: GLib's launcher (gio launch)
// runs exactly the registered executable whatever its path holds; status
// follows the keys that switch an entry off; failures come back as text.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Process/Command.h"
#include "Platform/Session/Linux/Testing/MarkerProgram.h"
#include "Platform/Session/Linux/XdgAutostartLoginItem.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::MarkerProgram;
using testing::TemporaryFolder;

// Each path makes a full round trip: escaped by registerItem, decoded and started by GLib, then
// reported by the started program itself. A mistake in either escaping layer shows up as a
// different path or a failed launch.
TEST(XdgAutostartLoginItem, TheDesktopsLauncherRunsExactlyTheRegisteredExecutable) {
  const char* folderNames[] = {
      MarkerProgram::hostileFolderName, "tab\there", "line\nfeed", "ünïcödé ✓", "trailing backslash\\",
  };
  for (const char* name : folderNames) {
    SCOPED_TRACE(name);
    // Made anew for each name; its destructor restores the working folder before the next round.
    MarkerProgram program(name);
    TemporaryFolder autostart("autostart");
    XdgAutostartLoginItem item("org.tarnwick.Host", "Tarnwick", program.program(), autostart.path());
    ASSERT_EQ(item.registerItem(), std::nullopt);
    EXPECT_TRUE(item.isEnabled());
    const auto launched = runCommand({"gio", "launch", item.entryPath().string()}, 10s);
    ASSERT_TRUE(launched.succeeded()) << launched.output;
    // The launcher may return before the program has written its marker, so this waits up to five
    // seconds. It also has to precede the injection check, which doesn't wait.
    EXPECT_EQ(program.startedAs(5s), program.program().string());
    EXPECT_FALSE(program.injectedCommandRan());
  }
}

TEST(XdgAutostartLoginItem, APercentSignIsWrittenAsTheLiteralFieldCode) {
  EXPECT_EQ(XdgAutostartLoginItem::execArgument("/opt/100%/x"), "\"/opt/100%%/x\"");
}

// The steps build on one another: no entry, registered twice, overwritten by hand with each table
// row, then removed twice.
TEST(XdgAutostartLoginItem, StatusFollowsTheEntryAndItsSwitches) {
  TemporaryFolder autostart("autostart");
  XdgAutostartLoginItem item("org.tarnwick.Host", "Tarnwick", "/usr/bin/TarnwickHost", autostart.path());
  EXPECT_FALSE(item.isEnabled());
  ASSERT_EQ(item.registerItem(), std::nullopt);
  ASSERT_EQ(item.registerItem(), std::nullopt);  // replacing an entry is fine
  EXPECT_TRUE(item.isEnabled());

  // The third row also covers spaces around the equals sign, the fifth a Hidden key that belongs
  // to another group, and the last a file without the entry group.
  const struct {
    const char* contents;
    bool enabled;
  } entries[] = {
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled = false\n", false},
      {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
      {"not an entry\n", false},
  };
  for (const auto& entry : entries) {
    // The temporary stream truncates the old entry and is closed at the end of the statement, so
    // isEnabled() reads the complete new text.
    std::ofstream(item.entryPath()) << entry.contents;
    EXPECT_EQ(item.isEnabled(), entry.enabled) << entry.contents;
  }

  EXPECT_EQ(item.unregisterItem(), std::nullopt);
  EXPECT_FALSE(item.isEnabled());
  EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
  EXPECT_EQ(item.unregisterItem(), std::nullopt);
}

TEST(XdgAutostartLoginItem, FailuresAreReportedAndLeaveNothingBehind) {
  TemporaryFolder base("autostart");
  // A regular file in the folder's place makes creation fail without relying on permissions, which
  // root would bypass.
  const auto blocked = std::filesystem::path(base.path()) / "file";
  std::ofstream(blocked) << "a file where the folder should be";
  XdgAutostartLoginItem underAFile("org.tarnwick.Host", "Tarnwick", "/usr/bin/TarnwickHost", blocked / "autostart");
  const auto error = underAFile.registerItem();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(blocked.string()), std::string::npos) << *error;
  EXPECT_FALSE(underAFile.isEnabled());

  // The byte 0xff never occurs in UTF-8. This item and the next use the base folder itself, so
  // anything they left would change the final count.
  XdgAutostartLoginItem notUtf8("org.tarnwick.Host", "Tarnwick", "/opt/\xff/TarnwickHost", base.path());
  EXPECT_TRUE(notUtf8.registerItem().has_value());
  EXPECT_FALSE(notUtf8.isEnabled());
  // Escape is valid UTF-8, so this path passes the encoding check and is refused by the control
  // character check instead.
  XdgAutostartLoginItem controlCharacter("org.tarnwick.Host", "Tarnwick", "/opt/\x1b[0m/TarnwickHost", base.path());
  EXPECT_TRUE(controlCharacter.registerItem().has_value());
  // Only the blocking file: no entry, no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base.path()), {}), 1);
}

}  // namespace
}  // namespace tarnwick
