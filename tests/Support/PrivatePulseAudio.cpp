/*
 * Runs a throwaway sound server and the client tools that talk to it. The constructor sets the
 * environment first, since the server and each tool inherit it, then starts one of two servers and
 * polls it with pactl until it answers. Only the plain PulseAudio can be restarted, on the same
 * socket path, so PULSE_SERVER stays valid.
 */
#include "tests/Support/PrivatePulseAudio.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/Support/PrivatePipeWire.h"

extern char** environ;

namespace tarnwick::testing {

namespace fs = std::filesystem;

namespace {
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

PrivatePulseAudio::PrivatePulseAudio(Server server) : folder_(std::make_unique<TemporaryFolder>("PrivatePulseAudio")) {
  const fs::path root = folder_->path();
  for (const char* sub : {"run", "run/pulse", "state", "config", "home"}) fs::create_directories(root / sub);
  fs::permissions(root / "run", fs::perms::owner_all);
  fs::permissions(root / "run/pulse", fs::perms::owner_all);
  const std::string socket = (root / "run/native").string();
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", (root / "run/pulse").c_str(), 1);
  ::setenv("PULSE_STATE_PATH", (root / "state").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  const std::string log = logFile();
  if (server == Server::pipeWire) {
    // PipeWire's own runtime folder becomes XDG_RUNTIME_DIR; its PulseAudio
    // service listens where PULSE_SERVER says.
    pipeWire_ = std::make_unique<PrivatePipeWire>();
    // pipewire-pulse puts its socket in PULSE_RUNTIME_PATH.
    ::setenv("PULSE_SERVER", ("unix:" + (root / "run/pulse/native").string()).c_str(), 1);
    // The shell only redirects standard error to the log; exec then replaces it, so the child
    // being stopped later is the server itself. The word after the script becomes $0, the log $1.
    server_ = ChildProcess({"sh", "-c", "exec pipewire-pulse 2>\"$1\"", "pipewire-pulse", log});
  } else {
    startPulseAudio();
  }
  waitUntilItAnswers();
}

void PrivatePulseAudio::startPulseAudio() {
  const std::string socket = folder_->path() + "/run/native";
  // $1 is the socket and $2 the log. The log is appended to, so what was written before a restart
  // is kept.
  server_ = ChildProcess({"sh", "-c",
                          "exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false "
                          "--disallow-exit --log-target=stderr -L \"module-native-protocol-unix socket=$1 "
                          "auth-anonymous=1\" 2>>\"$2\"",
                          "pulseaudio", socket, logFile()});
}

// Tries up to 400 times with 25 ms between, so at least 10 seconds pass before it gives up, plus
// the time pactl takes.
void PrivatePulseAudio::waitUntilItAnswers() {
  for (int i = 0; i < 400; ++i) {
    if (run({"pactl", "info"}) == 0) return;
    ::usleep(25000);
  }
  throw std::runtime_error("The sound server did not start: " + readAll(logFile()));
}

void PrivatePulseAudio::restart() {
  if (pipeWire_) throw std::logic_error("Only a user-mode PulseAudio restarts");
  server_.stop();
  startPulseAudio();
  waitUntilItAnswers();
}

PrivatePulseAudio::~PrivatePulseAudio() {
  // pipewire-pulse is a client of the PipeWire server, so it ends first.
  server_.stop();
  pipeWire_.reset();
}

// Standard output goes to a file rather than a pipe, so a talkative tool can't block while this
// waits for it. Every call reuses that file, so calls on one object must not overlap.
int PrivatePulseAudio::run(const std::vector<std::string>& argv, std::string* output) {
  const std::string out = folder_->path() + "/run.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn leaves *output untouched.
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = readAll(out);
  // A tool ended by a signal has no exit status and gives -1, though its output so far is still
  // returned.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarnwick::testing
