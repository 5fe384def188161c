// Many sessions against one real host, ended every way a session ends, with
// the host's open file descriptors, threads and resident memory read after
// each. The client runs in a child process (this program again, with
// --client-session) so that it can be killed. Kinds, in turn:
//   close    the client ends the session normally;
//   kill     the client process is killed (SIGKILL) while streaming;
//   reset    the client's connection is reset (SO_LINGER 0, then exit);
// and every --restart-every'th session instead:
//   restart  the host is told to hand its display over and to quit (as an
//            update relaunch does: "handOverDisplayOnQuit", then SIGTERM) and
//            is started again; the new instance takes the display over.
// After a warm-up no count may grow on one host instance, nor from one
// instance to the next (see growth()): the bench then exits with status 1.
// Memory may grow within --memory-tolerance MB. --codec hevc asks the host
// for HEVC through its "codec" setting (a software encoder where no hardware
// one opens); h264 is a client without HEVC.
//
//   HostSoakBench [--sessions 100] [--warm-up 5] [--restart-every 10] [--memory-tolerance 10]
//                 [--codec hevc|h264]
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Settings/SettingsStore.h"
#include "bench/RealHost/BenchOptions.h"
#include "bench/RealHost/ProcessSample.h"
#include "tests/Support/PairedClient.h"
#include "tests/Support/RunningHost.h"

using namespace tarnwick;
using namespace tarnwick::bench;
using namespace std::chrono_literals;

namespace {

enum class Ending { close, kill, reset, restart };

const char* name(Ending ending) {
  switch (ending) {
    case Ending::close: return "close";
    case Ending::kill: return "kill";
    case Ending::reset: return "reset";
    case Ending::restart: return "restart";
  }
  return "";
}

// ---- The client child

// Every TCP socket of this process resets its connection when closed.
void resetConnectionsOnExit() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int type = 0, protocol = 0;
    socklen_t size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) continue;
    size = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 || protocol != IPPROTO_TCP) continue;
    const linger immediately{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
  }
}

// Connects with the stored pairing, prints "streaming" once a picture is
// decoded and waits: SIGUSR2 closes the session normally, SIGUSR1 resets
// the connection, SIGTERM just ends.
int runClient(std::uint16_t port, const std::string& pairingFile, bool h264) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread, so that only sigwait takes them
  std::ifstream file(pairingFile);
  const std::string json((std::istreambuf_iterator<char>(file)), {});
  testing::PairedClient client(port, "Soak iPad");
  client.setPairing(HostPairing::decode(json));
  try {
    HostFeatures features = testing::PairedClient::defaultFeatures();
    if (h264) features.remove(HostFeatures::hevc);
    client.connect(testing::PairedClient::defaultScreen, features);
  } catch (const std::exception& error) {
    std::printf("failed: %s\n", error.what());
    return 2;
  }
  if (!client.waitForFrames(1, 20s)) {
    std::printf("failed: no picture\n");
    return 2;
  }
  std::printf("streaming\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  if (received == SIGUSR1) {
    resetConnectionsOnExit();
    std::fflush(stdout);
    _exit(0);
  }
  if (received == SIGUSR2) client.disconnect();
  return 0;
}

// ---- The coordinator

struct Figures {
  int session = 0;
  int instance = 0;
  Ending ending = Ending::close;
  ProcessSample host;
  std::size_t helpers = 0;  // display helpers alive
};

// Display helpers of any instance: this process adopts orphans (it is
// their subreaper), so they are children of the host or of this process.
std::size_t displayHelpers(pid_t host) {
  std::size_t count = 0;
  for (pid_t parent : {host, getpid()})
    for (pid_t child : childrenOf(parent)) {
      std::ifstream file("/proc/" + std::to_string(child) + "/cmdline");
      const std::string cmdline((std::istreambuf_iterator<char>(file)), {});
      if (cmdline.find("--virtual-display") != std::string::npos) ++count;
    }
  return count;
}

// Reads the host once its counts have stopped moving (two equal looks in a
// row, 250 ms apart), or after 5 s.
ProcessSample settled(pid_t pid) {
  ProcessSample last = ProcessSample::of(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(250ms);
    const ProcessSample next = ProcessSample::of(pid);
    if (next.openFiles == last.openFiles && next.threads == last.threads) return next;
    last = next;
  }
  return last;
}

int badExits = 0;  // restarts whose quitting instance did not exit with status 0

bool runSession(testing::RunningHost& host, const std::string& self, const std::string& pairingFile,
                const std::string& codec, Ending ending, std::string& problem) {
  const std::size_t mark = host.logText().size();
  testing::ChildProcess client({self, "--client-session", std::to_string(host.port()), pairingFile, codec}, true);
  std::string line;
  for (int i = 0; i < 5 && line != "streaming"; ++i) {
    line = client.readLine(30s);
    if (line.rfind("failed", 0) == 0) break;
  }
  if (line != "streaming") {
    problem = "the client did not stream: " + line;
    return false;
  }
  switch (ending) {
    case Ending::close: ::kill(client.pid(), SIGUSR2); break;
    case Ending::kill: ::kill(client.pid(), SIGKILL); break;
    case Ending::reset: ::kill(client.pid(), SIGUSR1); break;
    case Ending::restart: {
      host.settings().set("handOverDisplayOnQuit", true);
      const int status = host.stop();
      if (status != 0) {
        std::printf("the host exited with status %d when told to quit\n", status);
        ++badExits;
      }
      host.start(false);
      if (!host.waitForLog("Took over virtual display ", 20s, mark)) {
        problem = "the new instance did not take the display over";
        return false;
      }
      ::kill(client.pid(), SIGKILL);
      break;
    }
  }
  if (ending != Ending::restart && !host.waitForLog("Session ended: ", 20s, mark)) {
    problem = "the host did not end the session";
    return false;
  }
  client.stop();
  return true;
}

struct Series {
  const char* name;
  double (*value)(const Figures&);
};

const Series series[] = {
    {"open files", [](const Figures& f) { return double(f.host.openFiles); }},
    {"threads", [](const Figures& f) { return double(f.host.threads); }},
    {"resident MB", [](const Figures& f) { return f.host.residentMegabytes; }},
    {"display helpers", [](const Figures& f) { return double(f.helpers); }},
};

// How far a series grew: every figure of its last third above every figure
// of its first third by more than `allowed`. A figure that only moves up
// and down (a connection still closing) is not growth.
std::optional<double> growth(const std::vector<double>& values, double allowed) {
  const std::size_t third = values.size() / 3;
  if (third == 0) return std::nullopt;
  const double early = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(third));
  const double late = *std::min_element(values.end() - std::ptrdiff_t(third), values.end());
  if (late - early > allowed) return late - early;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--client-session")
    return runClient(std::uint16_t(std::atoi(argv[2])), argv[3], std::string(argv[4]) == "h264");
  const BenchOptions options(argc, argv);
  if (options.has("help")) {
    std::printf(
        "Usage: HostSoakBench [--sessions 100] [--warm-up 5] [--restart-every 10] [--memory-tolerance 10]\n            "
        "         [--codec hevc|h264]\n");
    return 0;
  }
  const int sessions = int(options.number("sessions", 100));
  const int warmUp = int(options.number("warm-up", 5));
  const int restartEvery = std::max(2, int(options.number("restart-every", 10)));
  const double memoryTolerance = options.number("memory-tolerance", 10);
  const std::string codec = options.text("codec", "hevc");
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  // First, before any thread opens a socket (it may move this process into
  // a network namespace of its own); its keyring keeps the host's identity
  // across restarts, as a desktop's unlocked keyring does.
  testing::RunningHost host;
  std::printf("host pid %d on display %s, listening on 127.0.0.1:%u\n", int(host.pid()), host.display().c_str(),
              host.port());
  if (codec == "hevc") host.settings().set("codec", "hevc");
  const std::string pairingFile = (host.home() / "soak-pairing.json").string();
  {
    testing::PairedClient pairing(host.port(), "Soak iPad");
    std::ofstream(pairingFile) << pairing.pair(host.pairingCode()).encode();
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  std::vector<Figures> figures;
  std::vector<int> failures;  // sessions that did not stream or end as they should
  int crashes = 0;            // host instances that ended by themselves
  int instance = 0;
  pid_t lastPid = host.pid();
  for (int session = 1; session <= sessions; ++session) {
    const Ending ending = session % restartEvery == 0 ? Ending::restart : Ending(session % 3);
    std::string problem;
    const std::size_t mark = host.logText().size();
    if (!runSession(host, self, pairingFile, codec, ending, problem)) {
      failures.push_back(session);
      std::printf("session %d (%s) failed: %s\nthe host's log meanwhile:\n%s", session, name(ending), problem.c_str(),
                  host.logText().substr(mark).c_str());
      if (!host.running()) {
        std::printf("the host ended by itself; starting it again\n");
        ++crashes;
        host.start(false);
      }
    }
    if (host.pid() != lastPid) ++instance, lastPid = host.pid();
    Figures f{session, instance, ending, settled(host.pid()), 0};
    f.helpers = displayHelpers(host.pid());
    figures.push_back(f);
    std::printf("session %3d %-8s host %d: %3lld files, %3lld threads, %6.1f MB (peak %6.1f), %zu helpers\n", session,
                name(ending), instance, static_cast<long long>(f.host.openFiles),
                static_cast<long long>(f.host.threads), f.host.residentMegabytes, f.host.peakResidentMegabytes,
                f.helpers);
    std::fflush(stdout);
  }
  host.stop();

  // Growth: within each instance, over its figures after the warm-up (and
  // after its own first session); and over the instances' floors (the least
  // figure of each), which a leak that outlives a restart raises.
  bool grew = false;
  std::vector<std::vector<const Figures*>> instances;
  for (int i = 0; i <= instance; ++i) {
    std::vector<const Figures*> own;
    for (const auto& f : figures)
      if (f.instance == i && f.session > warmUp) own.push_back(&f);
    if (i > 0 && !own.empty()) own.erase(own.begin());  // its first session warms it up
    if (!own.empty()) instances.push_back(own);
  }
  for (const auto& s : series) {
    const double allowed = s.value == series[2].value ? memoryTolerance : 0;
    std::vector<double> floors;
    for (const auto& own : instances) {
      std::vector<double> values;
      for (const Figures* f : own) values.push_back(s.value(*f));
      floors.push_back(*std::min_element(values.begin(), values.end()));
      if (const auto by = growth(values, allowed)) {
        std::printf("host %d: %s grew by %.1f between sessions %d and %d\n", own.front()->instance, s.name, *by,
                    own.front()->session, own.back()->session);
        grew = true;
      }
    }
    if (const auto by = growth(floors, allowed)) {
      std::printf("%s grew by %.1f from host instance to host instance\n", s.name, *by);
      grew = true;
    }
  }

  std::printf("\n%d sessions, %d host restarts; figures after a session (first / after %d of warm-up / last, range):\n",
              sessions, instance, warmUp);
  const Figures& first = figures.front();
  const Figures& warm = figures[std::min<std::size_t>(figures.size() - 1, std::size_t(warmUp))];
  const Figures& last = figures.back();
  for (const auto& s : series) {
    double low = s.value(first), high = low;
    for (const auto& f : figures) low = std::min(low, s.value(f)), high = std::max(high, s.value(f));
    std::printf("  %-16s %8.1f %8.1f %8.1f   %.1f..%.1f\n", s.name, s.value(first), s.value(warm), s.value(last), low,
                high);
  }
  std::printf("%s\n", grew ? "GROWTH: see above" : "no growth");
  if (badExits > 0) std::printf("%d of %d restarts: the host did not exit cleanly\n", badExits, instance);
  if (!failures.empty()) {
    std::printf("%zu sessions failed:", failures.size());
    for (int s : failures) std::printf(" %d", s);
    std::printf("\n");
  }
  if (crashes > 0) std::printf("%d host instances ended by themselves\n", crashes);
  // In a sanitizer build (with TARNWICK_SANITIZER_LOG_DIR), what the host's processes reported.
  const std::string reports = host.sanitizerReports();
  if (!reports.empty()) std::printf("sanitizer reports:\n%s\n", reports.c_str());
  return grew || badExits > 0 || !failures.empty() || crashes > 0 || !reports.empty() ? 1 : 0;
}
