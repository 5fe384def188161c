// The install rules put every file where the layout says (into a staging
// folder, as a package build does with DESTDIR), the menu entry and the
// metainfo pass their validators, and the installed host finds its
// companions from the install layout: run from the staging folder (and, for
// comparison, from the build tree) it installs its audio plug-in, whose host
// publishes "Speakers", and starts its camera extension, whose camera shows
// up in a private PipeWire.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Settings/SettingsStore.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivatePipeWire.h"
#include "tests/Support/RunningHost.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::RunningHost;

// The exit status of a shell command, or -1.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string inQuotes(const fs::path& path) { return "'" + path.string() + "'"; }

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new testing::TemporaryFolder("InstallTest");
    const std::string command = "DESTDIR=" + inQuotes(folder->path()) + " " + inQuotes(TARNWICK_CMAKE) + " --install " +
                                inQuotes(TARNWICK_BUILD_FOLDER) + " --prefix /usr >" +
                                inQuotes(fs::path(folder->path()) / "install.log") + " 2>&1";
    installed = shell(command);
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static fs::path prefix() { return fs::path(folder->path()) / "usr"; }

  static inline testing::TemporaryFolder* folder = nullptr;
  static inline int installed = -1;
};

TEST_F(InstallTest, EveryFileLandsWhereTheLayoutSays) {
  ASSERT_EQ(installed, 0);
  const fs::path bin = TARNWICK_INSTALL_BINDIR, companions = TARNWICK_INSTALL_COMPANIONS,
                 data = TARNWICK_INSTALL_DATADIR;
  EXPECT_EQ(bin, "bin");
  EXPECT_EQ(companions, "libexec/tarnwick");
  const std::vector<std::pair<fs::path, bool>> files = {
      {bin / "TarnwickHost", true},
      {companions / "tarnwick-audio-server", true},
      {companions / "TarnwickCameraExtension", true},
      {companions / "TarnwickCameraExtension.json", false},
      {companions / "TarnwickAudio.driver/TarnwickAudio.so", false},
      {companions / "TarnwickAudio.driver/TarnwickAudio.info", false},
      {data / "applications/org.tarnwick.host.desktop", false},
      {data / "icons/hicolor/scalable/apps/org.tarnwick.host.svg", false},
      {data / "icons/hicolor/symbolic/apps/org.tarnwick.host-symbolic.svg", false},
      {data / "metainfo/org.tarnwick.host.metainfo.xml", false},
  };
  std::size_t regularFiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(prefix()))
    if (entry.is_regular_file()) ++regularFiles;
  EXPECT_EQ(regularFiles, files.size()) << "only the listed files are installed";
  for (const auto& [file, executable] : files) {
    SCOPED_TRACE(file.string());
    struct stat info {};
    ASSERT_EQ(::stat((prefix() / file).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ((info.st_mode & S_IXUSR) != 0, executable);
    EXPECT_EQ(info.st_mode & S_IWOTH, 0u);
  }
}

TEST_F(InstallTest, TheMenuEntryAndTheMetainfoPassTheirValidators) {
  ASSERT_EQ(installed, 0);
  const fs::path data = prefix() / TARNWICK_INSTALL_DATADIR;
  EXPECT_EQ(shell("desktop-file-validate " + inQuotes(data / "applications/org.tarnwick.host.desktop")), 0);
  EXPECT_EQ(shell("appstreamcli validate --no-net " + inQuotes(data / "metainfo/org.tarnwick.host.metainfo.xml") +
                  " >/dev/null"),
            0);
}

// The camera's PipeWire node, as pw-dump lists it.
bool cameraNodeExists() {
  const auto objects = nlohmann::json::parse(testing::dumpPipeWire(), nullptr, false);
  if (!objects.is_array()) return false;
  for (const auto& object : objects)
    if (object.value("type", std::string()) == "PipeWire:Interface:Node" &&
        object.value("/info/props/node.name"_json_pointer, std::string()) == "Tarnwick Camera")
      return true;
  return false;
}

// From wherever it runs, the host finds its audio plug-in (which it installs
// for the user, and whose host then publishes "Speakers") and its camera
// extension with the extension's information file (whose camera then is a
// PipeWire node).
TEST_F(InstallTest, TheHostFindsItsCompanionsFromTheBuildTreeAndFromTheInstall) {
  ASSERT_EQ(installed, 0);
  for (const std::string& program :
       {RunningHost::Options::defaultProgram(), (prefix() / TARNWICK_INSTALL_BINDIR / "TarnwickHost").string()}) {
    SCOPED_TRACE(program);
    RunningHost::Options options;
    options.pair = false;
    options.keyring = false;
    options.startNow = false;
    options.hostInstallsAudioPlugIn = true;
    options.soundServer = testing::PrivatePulseAudio::Server::pipeWire;
    options.program = program;
    RunningHost host(options);
    host.settings().set("sharesCamera", true);
    host.start(false);
    EXPECT_TRUE(host.waitForLog(" Camera extension active\n", 20s)) << host.logText();
    EXPECT_TRUE(testing::waitUntil(cameraNodeExists, 10s)) << testing::dumpPipeWire();
    EXPECT_TRUE(host.waitForLog(" Audio driver install: done\n", 30s)) << host.logText();
    std::string sinks;
    host.runSoundTool({"pactl", "list", "short", "sinks"}, &sinks);
    EXPECT_NE(sinks.find("org.tarnwick.audio.speakers"), std::string::npos) << sinks;
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(host.sanitizerReports(), "");
  }
}

}  // namespace
}  // namespace tarnwick
