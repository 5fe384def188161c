// Screen Sharing users from the kernel's socket tables, and downloaded-file marking.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include "Platform/Desktop/Linux/RemoteDesktopConnections.h"
#include "Platform/Desktop/Linux/XattrDownloadMarking.h"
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

}  // namespace
}  // namespace tarnwick
