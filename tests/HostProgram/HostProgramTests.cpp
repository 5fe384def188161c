// The host program on a private X server and a private D-Bus, with its
// settings, log and runtime folders in a scratch home: it starts, opens the
// pairing window when asked and prints the code, measures its encoder's
// capacity in the background, and quits cleanly on SIGTERM. On a Wayland
// session of a desktop it does not serve it says so and ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivateDBus.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// The exit status once the process has ended, or -1 after `timeout`.
int exitStatus(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  const bool ended = testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HostProgramTest, PairsOnRequestMeasuresTheEncoderAndQuitsCleanlyOnSigterm) {
  testing::TemporaryFolder home("HostProgramTest");
  const std::string state = home.path() + "/state";
  const std::string runtime = home.path() + "/runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("TMPDIR", home.path().c_str(), 1);
  ::setenv("TARNWICK_LISTEN_LOOPBACK", "1", 1);  // nothing listens beyond this machine
  ::unsetenv("XDG_CURRENT_DESKTOP");
  testing::PrivateXServer server;
  testing::PrivateDBus bus;

  testing::ChildProcess host({TARNWICK_HOST_PROGRAM, "--pair"}, true);
  std::string line;
  for (int i = 0; i < 20 && line.rfind("Pairing code: ", 0) != 0; ++i) line = host.readLine(20s);
  EXPECT_TRUE(std::regex_match(line, std::regex("Pairing code: [0-9]{6} \\(open for 120 seconds\\)"))) << line;

  // The encoder capacity is measured in the background at the first start
  // (by a copy of the program, whose log lines join the host's), so that a
  // later session may offer 120 frames a second.
  const std::string logFile = state + "/TarnwickHost/TarnwickHost.log";
  const auto logText = [&] {
    std::stringstream log;
    log << std::ifstream(logFile).rdbuf();
    return log.str();
  };
  const std::regex measured("Video encoder: [0-9]+ megapixels a second\n");
  EXPECT_TRUE(testing::waitUntil([&] { return std::regex_search(logText(), measured); }, 60s)) << logText();
  // Without a hardware HEVC encoder the measured encoder is the sessions' H.264.
  const std::regex found(" Hardware video encoders: (none|[a-z0-9_, ]+); sessions use (h264|hevc)\n");
  std::smatch match;
  const std::string text = logText();
  ASSERT_TRUE(std::regex_search(text, match, found)) << text;
  EXPECT_NE(text.find(" " + match[2].str() + " encoder with lowLatency rate control\n"), std::string::npos) << text;

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(exitStatus(host.pid(), 15s), 0);

  EXPECT_NE(logText().find(" Pairing window opened\n"), std::string::npos) << logText();
  EXPECT_NE(logText().find(" Desktop: X11\n"), std::string::npos) << logText();
}

// One line on standard error and in the log names the desktops served, and
// the program ends with status 1.
TEST(HostProgramTest, RefusesAWaylandSessionOfAnotherDesktop) {
  ::unsetenv("TMPDIR");  // an earlier case's home is gone
  testing::TemporaryFolder home("HostProgramTest");
  const std::string state = home.path() + "/state";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  ::setenv("TMPDIR", home.path().c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-tarnwick-none", 1);
  ::unsetenv("DISPLAY");
  // No compositor runs: Qt draws nowhere, and nobody serves mutter's screen casts on the bus.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::PrivateDBus bus;

  const std::string errors = home.path() + "/errors";
  testing::ChildProcess host({"sh", "-c", "exec \"$0\" 2>\"$1\"", TARNWICK_HOST_PROGRAM, errors});
  EXPECT_EQ(exitStatus(host.pid(), 20s), 1);
  const std::string line =
      "This Wayland session of KDE is not served: Tarnwick serves X11 sessions and GNOME on Wayland.";
  std::stringstream text, log;
  text << std::ifstream(errors).rdbuf();
  log << std::ifstream(state + "/TarnwickHost/TarnwickHost.log").rdbuf();
  EXPECT_NE(text.str().find(line + "\n"), std::string::npos) << text.str();
  EXPECT_NE(log.str().find(" " + line + "\n"), std::string::npos) << log.str();
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("XDG_SESSION_TYPE");
  ::unsetenv("WAYLAND_DISPLAY");
}

// What a program prints on standard output for `argument`, and its exit
// status; what it prints on standard error is dropped.
std::pair<std::string, int> run(const std::string& program, const std::string& argument) {
  const std::string command = "'" + program + "' " + argument + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  const int status = ::pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// --help prints the usage on standard output and exits with 0, without a
// display or a sound server; an unknown option is refused with 2.
TEST(HostProgramTest, EveryProgramAnswersHelp) {
  ::unsetenv("DISPLAY");
  for (const auto& [program, option] :
       std::vector<std::pair<std::string, std::string>>{{TARNWICK_HOST_PROGRAM, "--install-audio-plugin"},
                                                        {TARNWICK_AUDIO_SERVER, "--storage PATH"},
                                                        {TARNWICK_CAMERA_EXTENSION, "--host-executable PATH"}}) {
    SCOPED_TRACE(program);
    const auto [usage, status] = run(program, "--help");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(usage.rfind("Usage: ", 0), 0u) << usage;
    EXPECT_NE(usage.find(option), std::string::npos) << usage;
    const auto [nothing, refused] = run(program, "--no-such-option");
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(nothing, "");
  }
}

}  // namespace
}  // namespace tarnwick
