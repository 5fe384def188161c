// Screen Sharing users from the kernel's socket tables, and downloaded-file marking.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include "Platform/Desktop/Linux/RemoteDesktopConnections.h"
#include "Platform/Desktop/Linux/XattrDownloadMarking.h"
#include "Platform/Desktop/StandardFolders.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr const char* header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(RemoteDesktopConnections, AnEstablishedConnectionToAVncOrRdpPortCounts) {
  struct Case {
    const char* line;  // one socket of net/tcp
    bool connected;
  };
  const Case cases[] = {
      {"   0: 0100007F:170C 0100007F:D3A2 01 00000000:00000000 00:00000000 00000000  1000 0 1", true},   // 5900
      {"   0: 0100007F:176F 0A000002:D3A2 01 00000000:00000000 00:00000000 00000000  1000 0 1", true},   // 5999
      {"   0: 00000000:0D3D 0A000002:C350 01 00000000:00000000 00:00000000 00000000  1000 0 1", true},   // 3389
      {"   0: 0100007F:170C 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 1", false},  // listening
      {"   0: 0100007F:1770 0100007F:D3A2 01 00000000:00000000 00:00000000 00000000  1000 0 1", false},  // 6000
      {"   0: 0A000002:D3A2 0A000009:170C 01 00000000:00000000 00:00000000 00000000  1000 0 1",
       false},  // we are the client
      {"garbage", false},
  };
  for (const auto& c : cases) {
    testing::TemporaryFolder proc("RemoteDesktopConnections");
    fs::create_directories(fs::path(proc.path()) / "net");
    std::ofstream(fs::path(proc.path()) / "net/tcp") << header << c.line << "\n";
    EXPECT_EQ(remoteDesktopUserConnected(proc.path()), c.connected) << c.line;
  }
  testing::TemporaryFolder empty("RemoteDesktopConnections");
  EXPECT_FALSE(remoteDesktopUserConnected(empty.path()));
}

TEST(XattrDownloadMarking, NamesThePublisherWhereTheFileSystemAllowsIt) {
  testing::TemporaryFolder folder("XattrDownloadMarking");
  const fs::path file = fs::path(folder.path()) / "received.pdf";
  std::ofstream(file) << "%PDF";
  XattrDownloadMarking().markDownloaded(file, "Tarnwick Host");
  char value[64] = {};
  const ssize_t n = ::getxattr(file.c_str(), XattrDownloadMarking::publisherAttribute, value, sizeof value);
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no user attributes on this file system";
  EXPECT_EQ(std::string(value, std::size_t(n)), "Tarnwick Host");
  // A file that is gone is no failure.
  XattrDownloadMarking().markDownloaded(fs::path(folder.path()) / "missing", "Tarnwick Host");
}

// The user's download folder as the desktop configured it (read once per
// process, so this is the only test here that reads it), and its name as
// file managers show it.
TEST(StandardFolders, DownloadsIsTheConfiguredFolderUnderItsOwnName) {
  testing::TemporaryFolder home("StandardFoldersHome");
  const fs::path config = fs::path(home.path()) / "config";
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                           << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                           << "XDG_DOWNLOAD_DIR=\"$HOME/T\u00E9l\u00E9chargements\"\n";
  const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* previousConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string keptConfig = previousConfig ? previousConfig : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path downloads = StandardFolders::downloads();
  ::setenv("HOME", previousHome.c_str(), 1);
  if (previousConfig)
    ::setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(downloads, fs::path(home.path()) / "T\u00E9l\u00E9chargements");
  EXPECT_EQ(StandardFolders::displayName(downloads), "T\u00E9l\u00E9chargements");
  EXPECT_EQ(StandardFolders::displayName("/home/anna/Downloads/"), "Downloads");
  // A name that is not UTF-8 is shown readably, never as raw bytes.
  const std::string shown = StandardFolders::displayName("/home/anna/caf\xE9");
  EXPECT_NE(shown, "caf\xE9");
  EXPECT_EQ(shown.rfind("caf", 0), 0u);
}

}  // namespace
}  // namespace tarnwick
