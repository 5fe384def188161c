// The session log-out request against a private session bus: without a
// session manager it reports that nothing took the request; with GNOME's it
// asks for the confirming log-out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Platform/Desktop/Linux/DBusSessionLogOut.h"
#include "tests/Support/PrivateDBus.h"

namespace tarnwick {
namespace {

using testing::PrivateDBus;
using testing::TemporaryFolder;
using testing::waitUntil;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DBusSessionLogOut, AsksTheSessionManagerForTheConfirmingLogOutAndFailsWithoutOne) {
  TemporaryFolder folder("SessionLogOut");
  PrivateDBus bus;
  EXPECT_FALSE(DBusSessionLogOut().requestLogOut());

  const std::string log = folder.path() + "/session.log";
  bus.startMock(TARNWICK_TESTDATA "/gnome_session_manager.py", "org.gnome.SessionManager", "", log);
  EXPECT_TRUE(DBusSessionLogOut().requestLogOut());
  EXPECT_TRUE(waitUntil([&] { return readFile(log).find("Logout 0") != std::string::npos; }, std::chrono::seconds(5)))
      << readFile(log);
}

}  // namespace
}  // namespace tarnwick
