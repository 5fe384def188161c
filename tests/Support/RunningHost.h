#pragma once
// The real host program as a user runs it, for end-to-end tests and
// benchmarks: a scratch home (HOME and the XDG folders, the runtime folder
// with mode 0700, TMPDIR), a private X server with the dummy driver, a
// user-mode PulseAudio and a private D-Bus, and TarnwickHost started on them
// with its listener kept on the loopback address. In the GNOME mode a
// private headless mutter session (PrivateMutter: its own bus, PipeWire and
// Wayland socket, whose runtime folder the host shares as a GNOME login
// does) stands in for the X server; with `gnomeShell` it is a private
// headless GNOME Shell with its tray (PrivateGnomeShell). It reads the lines the
// host prints (where it listens, its log file, the pairing code), reads the
// host's log, stops the host with SIGTERM and starts it again with the same
// home (with the setting "handOverDisplayOnQuit" true, the next instance
// takes the kept display over).
//
// Where the process may (root), the test process first moves into a network
// namespace of its own holding only the loopback interface, so the host's
// fixed port never meets another host on this machine. Construct the first
// RunningHost before any thread that opens sockets (the client's queues):
// threads started earlier stay outside that namespace.
//
// A keyring holds the host's pairing key, as on a desktop, so a device
// paired with one instance connects to the next. The sound server has the
// audio plug-in as a user who installed it has it: the built bundle is
// copied where the host looks for it and its plug-in host runs beside the
// sound server, so "Speakers" exists.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/PrivatePulseAudio.h"

namespace tarnwick {
class SettingsStore;
}

namespace tarnwick::testing {

class PrivateDBus;
class PrivateGnomeShell;
class PrivateMutter;
class PrivateXServer;

class RunningHost {
 public:
  struct Options {
    bool pair = true;         // start with --pair and read the pairing code
    bool audioPlugIn = true;  // install the audio plug-in and run its host
    // Leave installing the audio plug-in and running its host to the host
    // program (--install-audio-plugin) instead of doing it beforehand.
    bool hostInstallsAudioPlugIn = false;
    // The sound server: a user-mode PulseAudio, or PipeWire with WirePlumber
    // and its PulseAudio service (which also serves the camera's node).
    PrivatePulseAudio::Server soundServer = PrivatePulseAudio::Server::pulseAudio;
    std::string program = defaultProgram();  // the host program to run
    // Run the host as scripts/run-host does where no desktop is present:
    // inside scripts/embedded-session, which starts the X server, the bus,
    // PulseAudio, PipeWire and the keyring itself (the servers above are
    // then not started here), with --install-audio-plugin. Stopping ends the
    // whole session; starting again makes a new one on the same home.
    bool embeddedSession = false;
    // The host's standard error is a terminal (a pseudo-terminal whose
    // output terminalText() returns), as when a user starts it from a shell.
    bool terminal = false;
    // A Secret Service (gnome-keyring, a throw-away keyring, unlocked) on
    // the private bus, so the host's pairing key outlives a restart.
    bool keyring = true;
    // Another Secret Service to run instead of that keyring (its argument vector).
    std::vector<std::string> keyringCommand;
    bool startNow = true;                // start the host from the constructor
    std::vector<std::string> arguments;  // more arguments for the host
    bool gnome = false;                  // a headless GNOME on Wayland session instead of X11
    // With `gnome`: GNOME Shell with its top bar's tray instead of bare mutter.
    bool gnomeShell = false;
    // With `gnomeShell`: the tray appears only at gnomeShell()->enableTray().
    bool gnomeShellTrayLater = false;

    static std::string defaultProgram();  // the one the build made
  };

  // Throws std::runtime_error when a server or the host doesn't come up.
  explicit RunningHost(Options options);
  RunningHost() : RunningHost(Options{}) {}
  ~RunningHost();
  RunningHost(const RunningHost&) = delete;
  RunningHost& operator=(const RunningHost&) = delete;

  // Starts an instance on the same home and servers and waits for its
  // "listening" line (and, with `pair`, its pairing code), then until its
  // port listens. Throws std::runtime_error when that takes over 30 s each.
  void start(bool pair);
  // SIGTERM to the instance and waits for it: its exit status, 128 + the
  // signal when a signal ended it, or -1 when it had to be killed after `limit`.
  int stop(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool running();
  // In the embedded session: SIGTERM to the host alone (the session stays
  // while what the host left runs), and waits for it to end: 0 once it has,
  // -1 when it had not after `limit`. The next start() joins that session.
  int stopHostInSession(std::chrono::milliseconds limit = std::chrono::seconds(20));

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  // Six digits, or empty when this instance was started without pairing.
  const std::string& pairingCode() const { return pairingCode_; }
  const std::filesystem::path& logFile() const { return logFile_; }
  // What the host wrote to its terminal so far (with `terminal`).
  std::string terminalText() const;
  // The host's log as it stands (every instance appends to the same file).
  std::string logText() const;
  // Waits until a log line written since `from` (a size of logText())
  // contains `text`.
  bool waitForLog(const std::string& text, std::chrono::milliseconds limit, std::size_t from = 0) const;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path downloadsFolder() const { return home_ / "Downloads"; }
  // The GNOME Shell of `gnomeShell`, else null.
  PrivateGnomeShell* gnomeShell() { return shell_.get(); }
  // The X display; in the GNOME mode, the Wayland display.
  std::string display() const;
  // The embedded session's PulseAudio socket (empty before its start).
  const std::string& embeddedSoundServer() const { return embeddedSound_; }
  // Runs a sound-server client tool (pactl, pacat, …) to its end; its exit status.
  int runSoundTool(const std::vector<std::string>& argv, std::string* output = nullptr);
  // Stops the sound server and starts it again on the same socket (a user-mode
  // PulseAudio only).
  void restartSoundServer();

  // The host's own settings file, shared with the running instance (it
  // sees a change at its next read).
  SettingsStore& settings();
  // That settings file.
  std::filesystem::path settingsFile() const;

  // Sanitizer reports left by the host's processes (the host and its
  // helpers) started by this object; empty outside sanitizer builds.
  std::string sanitizerReports() const;

  // Whether this process runs in its own network namespace.
  static bool hasPrivateNetwork();

 private:
  Options options_;
  std::vector<std::string> outerEnvironment_;  // restored by the destructor, for the next one
  std::unique_ptr<TemporaryFolder> folder_;
  std::filesystem::path home_;
  std::unique_ptr<PrivatePulseAudio> sound_;
  std::unique_ptr<PrivateXServer> xServer_;
  std::unique_ptr<PrivateDBus> bus_;
  std::unique_ptr<PrivateMutter> mutter_;
  std::unique_ptr<PrivateGnomeShell> shell_;
  std::unique_ptr<SettingsStore> settings_;
  ChildProcess keyring_;
  ChildProcess plugInHost_;
  std::vector<std::string> earlierSanitizerLogs_;
  pid_t pid_ = -1;
  std::vector<pid_t> sessionsLeft_;  // embedded sessions whose host was stopped alone
  std::vector<int> leftOutputs_;     // their standard outputs
  int output_ = -1;                  // the instance's standard output
  std::string buffered_;
  bool reaped_ = false;
  std::vector<pid_t> groups_;  // every instance's process group, for helpers that linger
  std::uint16_t port_ = 0;
  std::string pairingCode_;
  std::filesystem::path logFile_;
  struct Terminal;
  std::unique_ptr<Terminal> terminal_;
  std::string embeddedDisplay_;  // what the embedded session started
  std::string embeddedSound_;

  PrivateDBus& bus();
  void spawn(const std::vector<std::string>& argv);
  std::string readLine(std::chrono::milliseconds limit);
};

}  // namespace tarnwick::testing
