// Starts and stops the real host program on private servers in a scratch home.
#include "tests/Support/RunningHost.h"

#include <fcntl.h>
#include <linux/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Base/ProductIdentifiers.h"
#include "Platform/Settings/Linux/FileSettingsStore.h"
#include "tests/Support/PrivateDBus.h"
#include "tests/Support/PrivateMutter.h"
#include "tests/Support/PrivatePulseAudio.h"
#include "tests/Support/PrivateXServer.h"
#include "tests/Support/SanitizerLogs.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Moves the calling thread (and what it starts later) into a new network
// namespace and brings its loopback interface up. False where the process
// may not, or the interface won't come up; the process then stays where it was.
bool enterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// Whether a socket of this network namespace listens on `port` (from the
// kernel's TCP tables, so nothing connects to the host to find out).
bool someoneListensOn(std::uint16_t port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
        return true;
    }
  }
  return false;
}

std::once_flag privateNetworkOnce;
bool privateNetwork = false;

void setEnvironment(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

// The sanitizer log files of the programs named `name` in the log folder.
std::set<std::string> sanitizerLogs(const std::string& name) {
  std::set<std::string> found;
  const char* folder = std::getenv("TARNWICK_SANITIZER_LOG_DIR");
  if (!folder || !*folder) return found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().filename().string().rfind(name + ".", 0) == 0) found.insert(entry.path().string());
  return found;
}

}  // namespace

bool RunningHost::hasPrivateNetwork() { return privateNetwork; }

RunningHost::RunningHost(Options options) : options_(std::move(options)) {
  std::call_once(privateNetworkOnce, [] { privateNetwork = enterPrivateNetwork(); });
  for (const char* name : {"TarnwickHost", "tarnwick-audio-server"})
    for (const auto& path : sanitizerLogs(name)) earlierSanitizerLogs_.push_back(path);
  // The sound server sets up folders of its own; the host's home is set after it.
  sound_ = std::make_unique<PrivatePulseAudio>();
  // The GNOME session's runtime folder holds its Wayland socket and PipeWire.
  if (options_.gnome) mutter_ = std::make_unique<PrivateMutter>(1920, 1080);
  folder_ = std::make_unique<TemporaryFolder>("RunningHost");
  home_ = folder_->path();
  const fs::path runtime = home_ / "runtime";
  for (const char* sub : {"config", "state", "data", "cache", "runtime", "tmp", "Downloads"})
    fs::create_directories(home_ / sub);
  fs::permissions(runtime, fs::perms::owner_all);
  setEnvironment("HOME", home_);
  setEnvironment("XDG_CONFIG_HOME", home_ / "config");
  setEnvironment("XDG_STATE_HOME", home_ / "state");
  setEnvironment("XDG_DATA_HOME", home_ / "data");
  setEnvironment("XDG_CACHE_HOME", home_ / "cache");
  if (!options_.gnome) setEnvironment("XDG_RUNTIME_DIR", runtime);
  setEnvironment("TMPDIR", home_ / "tmp");
  ::setenv("TARNWICK_LISTEN_LOOPBACK", "1", 1);  // nothing listens beyond this machine
  // No desktop: the host neither finds a tray nor a desktop's own settings.
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("XDG_SESSION_ID");
  if (!options_.gnome) ::unsetenv("XDG_SESSION_TYPE");
  if (options_.gnome) {
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    // The host's windows reach mutter in shared memory (the session has no
    // GPU): Qt's EGL integration would load mesa's driver, which is unloaded
    // at exit with a block of its own that LeakSanitizer can no longer name.
    ::setenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none", 1);
  } else {
    ::unsetenv("WAYLAND_DISPLAY");
    xServer_ = std::make_unique<PrivateXServer>();
    bus_ = std::make_unique<PrivateDBus>();
  }
  if (options_.keyring) {
    keyring_ = ChildProcess(
        {"sh", "-c", "printf throwaway | exec gnome-keyring-daemon --unlock --components=secrets --foreground"});
    if (!waitUntil([&] { return bus().hasOwner("org.freedesktop.secrets"); }, 20s))
      throw std::runtime_error("The keyring did not start");
  }
  // The sound server's own record of the default devices stays with it.
  sound_->run({"pactl", "load-module", "module-null-sink", "sink_name=builtin-speakers"});
  sound_->run({"pactl", "set-default-sink", "builtin-speakers"});

  if (options_.audioPlugIn) {
    // Installed as the host installs it, and loaded as the sound system loads it.
    const fs::path installed = home_ / "data/tarnwick/TarnwickAudio.driver";
    fs::create_directories(installed.parent_path());
    fs::copy(TARNWICK_AUDIO_BUNDLE, installed, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::vector<std::string> argv{"env"};
    for (auto& entry : sanitizerEnvironment("tarnwick-audio-server")) argv.push_back(std::move(entry));
    for (std::string item :
         {std::string(TARNWICK_AUDIO_SERVER), std::string("--plugin"), (installed / "TarnwickAudio.so").string(),
          std::string("--storage"), (home_ / "data/tarnwick/TarnwickAudio.storage").string()})
      argv.push_back(std::move(item));
    plugInHost_ = ChildProcess(argv);
    std::string sinks;
    const bool published = waitUntil(
        [&] {
          sound_->run({"pactl", "list", "short", "sinks"}, &sinks);
          return sinks.find("org.tarnwick.audio.speakers") != std::string::npos;
        },
        20s);
    if (!published) throw std::runtime_error("The audio plug-in's devices did not appear: " + sinks);
  }
  if (options_.startNow) start(options_.pair);
}

RunningHost::~RunningHost() {
  if (pid_ > 0 && !reaped_) stop(10s);
  // Helpers that linger after the last instance end with the servers.
  for (pid_t group : groups_) ::kill(-group, SIGTERM);
  if (output_ >= 0) ::close(output_);
  plugInHost_.stop();
  keyring_.stop();
  bus_.reset();
  xServer_.reset();
  mutter_.reset();
  sound_.reset();
}

PrivateDBus& RunningHost::bus() { return mutter_ ? mutter_->bus() : *bus_; }

void RunningHost::start(bool pair) {
  if (pid_ > 0 && !reaped_) throw std::runtime_error("The host is running already");
  std::vector<std::string> argv{"env"};
  for (auto& entry : sanitizerEnvironment("TarnwickHost")) argv.push_back(std::move(entry));
  argv.push_back(TARNWICK_HOST_PROGRAM);
  if (pair) argv.push_back("--pair");
  argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
  spawn(argv);
  port_ = 0;
  pairingCode_.clear();

  static const std::regex listening(".*: listening on port ([0-9]+); log file (.+)");
  static const std::regex code("Pairing code: ([0-9]{6}) \\(open for [0-9]+ seconds\\)");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline && (port_ == 0 || (pair && pairingCode_.empty()))) {
    const std::string line = readLine(1s);
    if (line.empty()) {
      if (!running()) break;
      continue;
    }
    seen += line + "\n";
    std::smatch match;
    if (std::regex_match(line, match, listening)) {
      port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
      logFile_ = match[2].str();
    } else if (std::regex_match(line, match, code)) {
      pairingCode_ = match[1];
    }
  }
  if (port_ == 0 || (pair && pairingCode_.empty()))
    throw std::runtime_error("The host did not start; it printed:\n" + seen + "its log:\n" + logText());
  // The line comes before the listener is up (a display handed over is taken first).
  if (!waitUntil([&] { return someoneListensOn(port_) || !running(); }, 30s) || !running())
    throw std::runtime_error("The host does not listen on port " + std::to_string(port_) + "; its log:\n" + logText());
}

void RunningHost::spawn(const std::vector<std::string>& argv) {
  int pipeFds[2] = {-1, -1};
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own, so helpers it leaves behind can be ended with it.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(pipeFds[1]);
  if (output_ >= 0) ::close(output_);
  output_ = pipeFds[0];
  buffered_.clear();
  pid_ = pid;
  reaped_ = false;
  groups_.push_back(pid);
}

std::string RunningHost::readLine(std::chrono::milliseconds limit) { return readLineFrom(output_, buffered_, limit); }

bool RunningHost::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reaped_ = true;
  return false;
}

int RunningHost::stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) return -1;
  // Only the host: a display helper it leaves behind is handed to the next instance.
  ::kill(pid_, SIGTERM);
  int status = 0;
  const bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  reaped_ = true;
  ::close(output_);
  output_ = -1;
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string RunningHost::logText() const { return logFile_.empty() ? std::string() : readFile(logFile_); }

bool RunningHost::waitForLog(const std::string& text, std::chrono::milliseconds limit, std::size_t from) const {
  return waitUntil(
      [&] {
        const std::string log = logText();
        return log.size() > from && log.find(text, from) != std::string::npos;
      },
      limit);
}

SettingsStore& RunningHost::settings() {
  if (!settings_)
    settings_ = std::make_unique<FileSettingsStore>(FileSettingsStore::fileFor(ProductIdentifiers::hostApplication));
  return *settings_;
}

std::string RunningHost::display() const { return mutter_ ? mutter_->waylandDisplay() : xServer_->display(); }

int RunningHost::runSoundTool(const std::vector<std::string>& argv, std::string* output) {
  return sound_->run(argv, output);
}

std::string RunningHost::sanitizerReports() const {
  std::string reports;
  for (const char* name : {"TarnwickHost", "tarnwick-audio-server"}) {
    for (const auto& path : sanitizerLogs(name)) {
      if (std::find(earlierSanitizerLogs_.begin(), earlierSanitizerLogs_.end(), path) != earlierSanitizerLogs_.end())
        continue;
      // A process ended while writing its report leaves it without the summary line.
      const std::string text = readFile(path);
      if (text.find("ERROR: ") != std::string::npos || text.find("SUMMARY: ") != std::string::npos ||
          text.find("runtime error: ") != std::string::npos)
        reports += path + ":\n" + text;
    }
  }
  return reports;
}

}  // namespace tarnwick::testing
