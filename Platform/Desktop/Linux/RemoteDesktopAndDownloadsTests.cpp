// Screen Sharing users from the kernel's socket tables, and downloaded-file marking.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <utility>

#include "Platform/Desktop/Linux/RemoteDesktopConnections.h"
#include "Platform/Desktop/Linux/XattrDownloadMarking.h"
#include "Platform/Desktop/StandardFolders.h"
#include "tests/Support/ChildProcess.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The parser throws away the first line of a table, so without this one it would skip the socket
// under test.
constexpr const char* header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(RemoteDesktopConnections, AnEstablishedConnectionToAVncOrRdpPortCounts) {
  struct Case {
    const char* line;  // one socket of net/tcp
    bool connected;
  };
  // Ports are the hex digits after the colon: 170C is 5900 and 176F is 5999, the two ends of the
  // VNC range, while 1770 is 6000, just past it. The field after the two addresses is the state,
  // 01 for established and 0A for listening.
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
    // Each case gets a fresh folder with only the tcp table in it, so the missing tcp6 table must
    // not upset the result either.
    testing::TemporaryFolder proc("RemoteDesktopConnections");
    fs::create_directories(fs::path(proc.path()) / "net");
    std::ofstream(fs::path(proc.path()) / "net/tcp") << header << c.line << "\n";
    EXPECT_EQ(remoteDesktopUserConnected(proc.path()), c.connected) << c.line;
  }
  testing::TemporaryFolder empty("RemoteDesktopConnections");
  // With no net folder at all the answer is no, not an error.
  EXPECT_FALSE(remoteDesktopUserConnected(empty.path()));
}

// A listening socket on the first free VNC port of a loopback address, a
// client connected to it and the accepted end; -1s when none could be made.
struct LoopbackVncConnection {
  explicit LoopbackVncConnection(int family) {
    for (unsigned port = 5900; port <= 5999 && accepted < 0; ++port) {
      sockaddr_storage address{};
      socklen_t length = 0;
      if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
      } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
      }
      const auto* where = reinterpret_cast<const sockaddr*>(&address);
      listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listener < 0) return;
      if (::bind(listener, where, length) == 0 && ::listen(listener, 1) == 0) {
        client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, where, length) == 0) accepted = ::accept(listener, nullptr, nullptr);
      }
      if (accepted < 0) close();
    }
  }
  ~LoopbackVncConnection() { close(); }
  void close() {
    for (int* fd : {&accepted, &client, &listener})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
  int listener = -1, client = -1, accepted = -1;
};

TEST(RemoteDesktopConnections, TheKernelReportsARealConnectionToAVncPort) {
  if (remoteDesktopUserConnected()) GTEST_SKIP() << "a remote-desktop connection is already open on this machine";
  for (const int family : {AF_INET, AF_INET6}) {
    LoopbackVncConnection connection(family);
    if (connection.accepted < 0) {
      EXPECT_EQ(family, AF_INET6) << "no free VNC port on 127.0.0.1";
      continue;
    }
    EXPECT_TRUE(remoteDesktopUserConnected()) << family;
    connection.close();
    EXPECT_FALSE(remoteDesktopUserConnected()) << family;
  }
}

TEST(XattrDownloadMarking, NamesThePublisherWhereTheFileSystemAllowsIt) {
  testing::TemporaryFolder folder("XattrDownloadMarking");
  const fs::path file = fs::path(folder.path()) / "received.pdf";
  std::ofstream(file) << "%PDF";
  XattrDownloadMarking().markDownloaded(file, "Tarnwick Host");
  char value[64] = {};
  const ssize_t n = ::getxattr(file.c_str(), XattrDownloadMarking::publisherAttribute, value, sizeof value);
  // markDownloaded() reports nothing back, so a file system without user attributes shows up only
  // in this read, and the test is skipped there.
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no user attributes on this file system";
  // The attribute is stored without a closing null character, so the returned length sets the end
  // of the string.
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
