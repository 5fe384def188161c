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
#include <cstdio>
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
#include "tests/Support/PrivateGnomeShell.h"
#include "tests/Support/PrivateMutter.h"
#include "tests/Support/PrivatePulseAudio.h"
#include "tests/Support/PrivateXServer.h"
#include "tests/Support/SanitizerLogs.h"

extern char** environ;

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

// A pseudo-terminal for the host's standard error, read by a thread of its
// own so the host never blocks on a full terminal.
struct RunningHost::Terminal {
  int controller = -1;
  int keeper = -1;
  std::string device;
  mutable std::mutex mutex;
  std::string text;
  std::thread reader;

  Terminal() {
    controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0)
      throw std::runtime_error("no pseudo-terminal");
    device = ::ptsname(controller);
    // Held open here, so reading does not end before the host opens its side.
    keeper = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    reader = std::thread([this] {
      char chunk[1024];
      for (ssize_t n; (n = ::read(controller, chunk, sizeof chunk)) > 0;) {
        std::lock_guard guard(mutex);
        text.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }
  // After the host and its helpers have ended: reading ends once the last
  // holder of the terminal's other side has closed it.
  ~Terminal() {
    ::close(keeper);
    if (reader.joinable()) reader.join();
    ::close(controller);
  }
};

bool RunningHost::hasPrivateNetwork() { return privateNetwork; }

std::string RunningHost::Options::defaultProgram() { return TARNWICK_HOST_PROGRAM; }

RunningHost::RunningHost(Options options) : options_(std::move(options)) {
  for (char** entry = environ; *entry; ++entry) outerEnvironment_.emplace_back(*entry);
  std::call_once(privateNetworkOnce, [] { privateNetwork = enterPrivateNetwork(); });
  for (const char* name : {"TarnwickHost", "tarnwick-audio-server"})
    for (const auto& path : sanitizerLogs(name)) earlierSanitizerLogs_.push_back(path);
  // The sound server sets up folders of its own; the host's home is set after it.
  if (!options_.embeddedSession) sound_ = std::make_unique<PrivatePulseAudio>(options_.soundServer);
  // PipeWire's runtime folder stays where the host and its camera extension
  // find it when the home's own runtime folder replaces it below.
  if (options_.soundServer == PrivatePulseAudio::Server::pipeWire)
    if (const char* folder = std::getenv("XDG_RUNTIME_DIR")) ::setenv("PIPEWIRE_RUNTIME_DIR", folder, 1);
  if (options_.soundServer != PrivatePulseAudio::Server::pipeWire) ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  // The GNOME session's runtime folder holds its Wayland socket and PipeWire.
  if (options_.gnome && options_.gnomeShell)
    shell_ = std::make_unique<PrivateGnomeShell>(
        1920, 1080, options_.gnomeShellTrayLater ? PrivateGnomeShell::Tray::later : PrivateGnomeShell::Tray::now);
  else if (options_.gnome)
    mutter_ = std::make_unique<PrivateMutter>(1920, 1080);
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
  if (options_.embeddedSession) {
    ::unsetenv("WAYLAND_DISPLAY");
    // Nothing of a desktop: the embedded session starts what is missing.
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "PULSE_RUNTIME_PATH",
                             "PULSE_STATE_PATH", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "XAUTHORITY"})
      ::unsetenv(name);
    if (options_.startNow) start(options_.pair);
    return;
  }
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
    keyring_ = options_.keyringCommand.empty()
                   ? ChildProcess({"sh", "-c",
                                   "printf throwaway | exec gnome-keyring-daemon --unlock --components=secrets "
                                   "--foreground"})
                   : ChildProcess(options_.keyringCommand);
    if (!waitUntil([&] { return bus().hasOwner("org.freedesktop.secrets"); }, 20s))
      throw std::runtime_error("The keyring did not start");
  }
  // The sound server's own record of the default devices stays with it.
  sound_->run({"pactl", "load-module", "module-null-sink", "sink_name=builtin-speakers"});
  sound_->run({"pactl", "set-default-sink", "builtin-speakers"});

  if (options_.audioPlugIn && !options_.hostInstallsAudioPlugIn) {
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

std::string RunningHost::terminalText() const {
  if (!terminal_) return {};
  std::lock_guard guard(terminal_->mutex);
  return terminal_->text;
}

RunningHost::~RunningHost() {
  if (pid_ > 0 && !reaped_) stop(10s);
  // Helpers that linger after the last instance end with the servers.
  for (pid_t group : groups_) ::kill(-group, SIGTERM);
  for (pid_t session : sessionsLeft_) {
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(session, &status, WNOHANG) != 0; }, 10s)) {
      ::kill(-session, SIGKILL);
      ::waitpid(session, &status, 0);
    }
  }
  if (output_ >= 0) ::close(output_);
  for (int fd : leftOutputs_) ::close(fd);
  plugInHost_.stop();
  keyring_.stop();
  bus_.reset();
  xServer_.reset();
  mutter_.reset();
  shell_.reset();
  sound_.reset();
  ::clearenv();
  for (const auto& entry : outerEnvironment_)
    if (const auto equals = entry.find('='); equals != std::string::npos)
      ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
}

PrivateDBus& RunningHost::bus() {
  if (shell_) return shell_->bus();
  return mutter_ ? mutter_->bus() : *bus_;
}

void RunningHost::start(bool pair) {
  const bool sessionLeft = !sessionsLeft_.empty() && sessionsLeft_.back() == pid_;
  if (pid_ > 0 && !reaped_ && !sessionLeft) throw std::runtime_error("The host is running already");
  std::vector<std::string> argv{"env"};
  for (auto& entry : sanitizerEnvironment("TarnwickHost")) argv.push_back(std::move(entry));
  if (options_.embeddedSession) argv.push_back(TARNWICK_EMBEDDED_SESSION);
  argv.push_back(options_.program);
  if (pair) argv.push_back("--pair");
  if (options_.audioPlugIn && (options_.hostInstallsAudioPlugIn || options_.embeddedSession))
    argv.push_back("--install-audio-plugin");
  argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
  spawn(argv);
  port_ = 0;
  pairingCode_.clear();

  static const std::regex listening(".*: listening on port ([0-9]+); log file (.+)");
  static const std::regex code("Pairing code: ([0-9]{6}) \\(open for [0-9]+ seconds\\)");
  static const std::regex embeddedDisplay("embedded-session: (?:private X server on|joining the session on) (:[0-9]+)");
  static const std::regex embeddedSound("embedded-session: user-mode PulseAudio at (.+)");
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
    } else if (std::regex_match(line, match, embeddedDisplay)) {
      embeddedDisplay_ = match[1];
    } else if (std::regex_match(line, match, embeddedSound)) {
      embeddedSound_ = match[1];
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
  if (options_.terminal && !terminal_) terminal_ = std::make_unique<Terminal>();
  const char* terminal = terminal_ ? terminal_->device.c_str() : nullptr;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own, so helpers it leaves behind can be ended with it.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    if (terminal) {
      const int device = ::open(terminal, O_WRONLY | O_NOCTTY);
      if (device >= 0) ::dup2(device, STDERR_FILENO);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(pipeFds[1]);
  // An embedded session left running keeps its output, so it never writes
  // into a closed pipe.
  if (output_ >= 0 && !sessionsLeft_.empty() && sessionsLeft_.back() == pid_)
    leftOutputs_.push_back(output_);
  else if (output_ >= 0)
    ::close(output_);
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

int RunningHost::stopHostInSession(std::chrono::milliseconds limit) {
  if (!options_.embeddedSession || !running()) return -1;
  // The host is the session script's child that runs the host program.
  pid_t hostPid = -1;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(TarnwickHost)") == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    if (parent == pid_) hostPid = static_cast<pid_t>(std::stol(name));
  }
  if (hostPid <= 0) return -1;
  sessionsLeft_.push_back(pid_);
  ::kill(hostPid, SIGTERM);
  // The script reaps it and reports its status in no way of its own; the
  // host's log says how it ended.
  const bool ended = waitUntil([&] { return ::kill(hostPid, 0) != 0; }, limit);
  return ended ? 0 : -1;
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

void RunningHost::restartSoundServer() {
  if (!sound_) throw std::logic_error("The embedded session's sound server is its own");
  sound_->restart();
}

std::filesystem::path RunningHost::settingsFile() const {
  return FileSettingsStore::fileFor(ProductIdentifiers::hostApplication);
}

std::string RunningHost::display() const {
  if (shell_) return shell_->waylandDisplay();
  if (mutter_) return mutter_->waylandDisplay();
  return xServer_ ? xServer_->display() : embeddedDisplay_;
}

int RunningHost::runSoundTool(const std::vector<std::string>& argv, std::string* output) {
  if (sound_) return sound_->run(argv, output);
  // The embedded session's server, through a shell with every word quoted.
  std::string command = "PULSE_SERVER='unix:" + embeddedSound_ + "'";
  for (const auto& word : argv) {
    command += " '";
    for (char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  command += " </dev/null 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
