// Installed locations by whole path components, relative to a given home.
#include <gtest/gtest.h>

#include "Platform/Session/ApplicationsFolder.h"

namespace tarnwick {
namespace {

// Rows cover paths that only look installed. "/usr/../tmp/TarnwickHost" normalises to
// "/tmp/TarnwickHost" and is none, while "/tmp/../opt/x/TarnwickHost" becomes
// "/opt/x/TarnwickHost" and is system. "/usr" and "/usr/" are none because no component remains
// after the folder itself.
TEST(ApplicationsFolder, SystemAndUserLocationsByWholeComponents) {
  const std::filesystem::path home = "/home/ann";
  const struct {
    const char* executable;
    ApplicationsFolder expected;
  } cases[] = {
      {"/usr/bin/TarnwickHost", ApplicationsFolder::system},
      {"/usr/local/lib/tarnwick/TarnwickHost", ApplicationsFolder::system},
      {"/opt/Tarnwick/TarnwickHost", ApplicationsFolder::system},
      {"/home/ann/.local/bin/TarnwickHost", ApplicationsFolder::user},
      {"/home/ann/.local/share/tarnwick/TarnwickHost", ApplicationsFolder::user},
      {"/home/ann/Downloads/TarnwickHost", ApplicationsFolder::none},
      {"/home/ann/.localx/TarnwickHost", ApplicationsFolder::none},
      {"/home/bob/.local/bin/TarnwickHost", ApplicationsFolder::none},
      {"/usrlocal/TarnwickHost", ApplicationsFolder::none},
      {"/optional/TarnwickHost", ApplicationsFolder::none},
      {"/usr", ApplicationsFolder::none},
      {"/usr/", ApplicationsFolder::none},
      {"/usr/../tmp/TarnwickHost", ApplicationsFolder::none},
      {"/tmp/../opt/x/TarnwickHost", ApplicationsFolder::system},
      {"usr/bin/TarnwickHost", ApplicationsFolder::none},
      {"", ApplicationsFolder::none},
  };
  // The streamed path tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(applicationsFolderOf(c.executable, home), c.expected) << c.executable;
  // A home with a trailing slash must give the same answer, since joining it with ".local/" adds
  // no second separator.
  EXPECT_TRUE(isInstalledInApplications("/home/ann/.local/bin/TarnwickHost", "/home/ann/"));
  // An empty home is not absolute, so the user check is skipped and just /usr and /opt could
  // match.
  EXPECT_FALSE(isInstalledInApplications("/home/ann/.local/bin/TarnwickHost", ""));
}

}  // namespace
}  // namespace tarnwick
