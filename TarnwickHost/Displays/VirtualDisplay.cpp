/*
 * Runs each virtual display in a helper process of its own and steers it from the application over
 * two streams. VirtualDisplay::create() starts the program again with "--virtual-display";
 * runIfRequested() in that process builds the display, prints "ready" with its id and stays in
 * serve(), which reads "mode" and "linger" lines and answers on standard output. The display lasts
 * as long as the helper serves it: the end of the input undoes it, unless a "linger" line came
 * first. A lingering helper listens on a socket named after its pid until a process of the same
 * user connects and becomes the new input, or until the time runs out.
 */
#include "TarnwickHost/Displays/VirtualDisplay.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "Base/Coroutines.h"
#include "Base/QueueExecutor.h"
#include "Base/TaskHandle.h"
#include "RemoteCore/Branding.h"
#include "RemoteCore/Utf8Repair.h"
#include "TarnwickHost/Displays/MainDisplay.h"

extern char** environ;

namespace tarnwick {

namespace {

// A decimal integer with an optional sign, within the 64-bit range.
std::optional<std::int64_t> decimal(std::string_view text) {
  // from_chars accepts a minus sign but no plus, so one leading plus is dropped here: "+5" reads
  // as 5, "++5" as nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters fail the whole text, so "60Hz" is nothing rather than 60; so does a value
  // beyond 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    const std::size_t at = text.find(separator);
    // When no separator is left, `at` is npos and the piece is the whole remainder.
    const std::string_view piece = text.substr(0, at);
    if (!piece.empty()) result.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return result;
}

// The text parseMode() reads back in the helper: 1920, 1080, 1, 60 becomes "1920x1080@1@60". Both
// must keep the same order of fields.
std::string modeSpec(std::int64_t w, std::int64_t h, std::int64_t s, std::int64_t r) {
  return std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(s) + "@" + std::to_string(r);
}

// Unset, empty and relative values all count as absent, so the folder never depends on the working
// directory.
std::optional<std::filesystem::path> absoluteEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// Application and helper each work out this folder from their own environment. They agree because
// create() passes `environ` on to the helper. The fallback carries the user id, since a temporary
// folder is commonly shared by several users.
std::filesystem::path helperFolderLocation() {
  if (auto runtime = absoluteEnvironment("XDG_RUNTIME_DIR"); runtime && std::filesystem::is_directory(*runtime))
    return *runtime / "tarnwick-displays";
  return absoluteEnvironment("TMPDIR").value_or("/tmp") / ("tarnwick-displays-" + std::to_string(::geteuid()));
}

}  // namespace

// Creates the folder or accepts an existing one, but only after checking it: lstat does not follow
// a symbolic link, so a link in its place is refused, as are another owner and any permission for
// group or others (mode 0750 & 077 leaves 050, which is refused).
std::optional<std::filesystem::path> privateHelperFolder() {
  const auto folder = helperFolderLocation();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0)
    return std::nullopt;
  return folder;
}

// Depends on nothing but the folder and the pid, so the application can name the socket without
// asking the helper. It neither creates the folder nor checks it.
std::filesystem::path helperSocketPath(std::int32_t pid) {
  return helperFolderLocation() / ("vdh-" + std::to_string(pid) + ".sock");
}

// ---------------------------------------------------------------------------
// Helper mode

namespace VirtualDisplayHelper {

// Only the size is required: "1920x1080" gives scale 2 and 60 Hz. Because pieces() drops empty
// parts, later fields move up: in "1920x1080@@60" the 60 is read as the scale, not the rate.
std::optional<Mode> parseMode(std::string_view spec) {
  const auto parts = pieces(spec, '@');
  if (parts.empty()) return std::nullopt;
  std::vector<std::int64_t> size;
  // Parts that are not numbers are skipped, so the count below is what refuses a size such as
  // "1920xabc".
  for (std::string_view piece : pieces(parts[0], 'x'))
    if (auto n = decimal(piece)) size.push_back(*n);
  if (size.size() != 2) return std::nullopt;
  Mode mode{size[0], size[1], 2, 60};
  // The scale ends up as 1 or 2 and nothing else; "@3" or an unreadable scale keeps 2.
  // settingsFor() divides by it, so zero must not get through.
  if (parts.size() > 1 && decimal(parts[1]) == 1) mode.scale = 1;
  if (parts.size() > 2)
    if (auto rate = decimal(parts[2])) mode.refreshRate = *rate;
  return mode;
}

namespace {

// A mode counts pixels, the settings count points: 3840x2160 at scale 2 becomes 1920x1080. Small
// sizes are raised to 640x400 points.
VirtualDisplaySettings settingsFor(const Mode& mode) {
  return VirtualDisplaySettings{mode.scale >= 2, std::max<std::int64_t>(mode.pixelWidth / mode.scale, 640),
                                std::max<std::int64_t>(mode.pixelHeight / mode.scale, 400),
                                static_cast<double>(mode.refreshRate)};
}

}  // namespace

bool applyMode(const Mode& mode, VirtualDisplayOutput& display) { return display.apply(settingsFor(mode)); }

std::unique_ptr<VirtualDisplayOutput> makeDisplay(DisplaySystem& displays, const Mode& mode, const std::string& name) {
  const VirtualDisplaySettings points = settingsFor(mode);
  // Pixels are worked out again from the points, so that the minimum counts here too: 1000x600 at
  // scale 2 gives 500x300 points, raised to 640x400, hence 1280x800 pixels.
  const std::int64_t pixelWidth = points.width * mode.scale;
  const std::int64_t pixelHeight = points.height * mode.scale;
  // Sizes beyond what the descriptor's 32-bit fields hold are refused.
  if (pixelWidth > std::numeric_limits<std::uint32_t>::max() || pixelHeight > std::numeric_limits<std::uint32_t>::max())
    return nullptr;
  // The physical size follows from an assumed density: 1920 pixels at scale 1 are 1920 / 110 *
  // 25.4, about 443 mm.
  const double ppi = mode.scale > 1 ? 264 : 110;
  std::random_device entropy;
  // The limits are at least 7680x4320 whatever the first mode is, because the descriptor is given
  // once while reshape() changes the mode later. The serial number is drawn anew for each display
  // and is never 0.
  VirtualDisplayDescriptor descriptor{
      .name = name,
      .maxPixelsWide = static_cast<std::uint32_t>(std::max<std::int64_t>(pixelWidth, 7680)),
      .maxPixelsHigh = static_cast<std::uint32_t>(std::max<std::int64_t>(pixelHeight, 4320)),
      .widthMillimetres = double(pixelWidth) / ppi * 25.4,
      .heightMillimetres = double(pixelHeight) / ppi * 25.4,
      .vendorID = virtualDisplayVendor,
      .productID = 1,
      .serialNumber = std::uniform_int_distribution<std::uint32_t>(1, 0xFFFFFFFF)(entropy)};
  auto display = displays.createVirtualDisplay(descriptor);
  // An id of 0 counts as failure. When the mode is not accepted, the display just created is
  // destroyed on return.
  if (!display || display->displayID() == 0 || !applyMode(mode, *display)) return nullptr;
  return display;
}

// Turns the mirroring round in one configuration: the displays that mirrored ours stop doing so,
// and ours mirrors the first of them. It has to run while the display still exists. With no
// mirrors, or when no configuration can be begun, nothing changes.
void unmirrorBeforeExit(DisplaySystem& displays, DisplayID display) {
  std::vector<DisplayID> mirrors;
  for (DisplayID id : displays.onlineDisplays())
    if (displays.mirrorsDisplay(id) == display) mirrors.push_back(id);
  if (mirrors.empty()) return;
  auto configuration = displays.beginConfiguration();
  if (!configuration) return;
  for (DisplayID id : mirrors) configuration->configureMirror(id, 0);
  configuration->configureMirror(display, mirrors.front());
  configuration->complete();
}

// Gives an empty descriptor on any failure. The path and its closing NUL must fit sun_path, as a
// cut-off path would name another socket. A file left at the path is unlinked first, since bind
// fails on an existing one.
UniqueFd listeningSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() + 1 > sizeof address.sun_path) return UniqueFd();
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  ::unlink(text.c_str());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 1) != 0)
    return UniqueFd();
  return fd;
}

// Input arrives in arbitrary chunks, so only text up to a newline is run and the rest waits in
// pending_: "mode 1920x1080@1" followed by "@60\n" runs as one command. `line` is a copy, which
// lets pending_ be erased before the command runs.
void Commands::handle(std::string_view bytes) {
  pending_.append(bytes);
  for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    const std::string line = repairUtf8(std::string_view(pending_).substr(0, end));
    pending_.erase(0, end + 1);
    run(line);
  }
}

// Only a "mode" line that parses is answered. The application hands each output line to its oldest
// open request, so an answer to "linger" would be taken for the reply to something else. Unknown
// lines are ignored.
void Commands::run(std::string_view line) {
  if (line.starts_with("linger ")) {
    if (auto seconds = decimal(line.substr(7))) lingerSeconds_ = *seconds;
  } else if (line.starts_with("mode ")) {
    if (auto mode = parseMode(line.substr(5))) answer_(applyMode(*mode, display_) ? "ok\n" : "failed\n");
  }
}

// Called at the end of an input. A half-received line is dropped so that it cannot run together
// with the first bytes of the next adopter, and the linger time is used up: each adopter must send
// its own to hand the display on again.
std::optional<std::int64_t> Commands::takeLinger() {
  pending_.clear();
  return std::exchange(lingerSeconds_, std::nullopt);
}

namespace {

// Repeats after a partial write or an interruption. Since SIGPIPE is ignored in the helper, a
// reader that has gone shows up as an error here instead of ending the process before the display
// is undone.
void writeLine(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the application has gone; nothing to tell
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The kernel supplies the peer's user id, so the connecting process cannot simply claim one. A
// failed query counts as a different user.
bool sameUser(int connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// The helper's loop: commands from the input (standard input, then an
// adopter's connection), the take-over socket while lingering with its
// expiry, and the signals that end the process. One thread decides between
// a take-over and the expiry, so exactly one of them wins. Returns the exit
// status after the display has been undone.
int serve(DisplaySystem& displays, std::unique_ptr<VirtualDisplayOutput> display, int signals) {
  const DisplayID id = display->displayID();
  Commands commands(*display, writeLine);
  UniqueFd adopted;
  int input = STDIN_FILENO;
  UniqueFd listener;
  std::filesystem::path socketPath;
  std::chrono::steady_clock::time_point expiry;
  char buffer[4096];

  // The order matters: the socket goes first so that nobody can take over a display about to
  // vanish, then mirroring is undone while the display still exists, and the display itself goes
  // last.
  const auto finish = [&] {
    if (listener) {
      listener.reset();
      ::unlink(socketPath.c_str());
    }
    unmirrorBeforeExit(displays, id);
    display.reset();
    return 0;
  };

  while (true) {
    // poll skips negative descriptors, which is how an ended input and an absent listener are left
    // out.
    pollfd fds[3] = {{signals, POLLIN, 0}, {input, POLLIN, 0}, {listener ? listener.get() : -1, POLLIN, 0}};
    int timeout = -1;
    if (listener) {
      // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of spinning with a timeout of
      // 0. A passed expiry is clamped to 0, and the upper bound keeps the value within an int.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(expiry - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0 && errno == EINTR) continue;
    // Checked before the other descriptors, so an ending signal wins over a command or a
    // connection that arrives in the same pass. The signal need not be read, as the process ends.
    if (ready < 0 || fds[0].revents != 0) return finish();
    if (ready == 0 && listener) return finish();  // nobody took the display over in time
    if (fds[1].revents != 0) {
      // A hang-up is reported through revents as well, but read still returns buffered bytes
      // first. A "linger" line written just before the close is therefore handled before the end
      // of input is seen.
      const ssize_t n = ::read(input, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        commands.handle(std::string_view(buffer, static_cast<std::size_t>(n)));
        continue;
      }
      // End of input.
      adopted.reset();
      input = -1;
      // Without a "linger" line the end of the input means that the display is no longer wanted.
      const auto linger = commands.takeLinger();
      if (!linger) return finish();
      if (!privateHelperFolder()) return finish();
      socketPath = helperSocketPath(static_cast<std::int32_t>(::getpid()));
      listener = listeningSocket(socketPath);
      if (!listener) return finish();
      // A negative linger time counts as 0, so it expires at once.
      expiry = std::chrono::steady_clock::now() + std::chrono::seconds(std::max<std::int64_t>(*linger, 0));
      continue;
    }
    if (listener && fds[2].revents != 0) {
      UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept or a refused peer leaves `expiry` as it was, so such connections cannot
      // prolong the lingering.
      if (!connection) continue;
      // Only this user's own processes may take the display over.
      if (!sameUser(connection.get())) continue;
      // Only one adopter is admitted. With the listener gone the timeout is off again, and
      // pointing standard output at the connection lets writeLine() answer the adopter unchanged.
      listener.reset();
      ::unlink(socketPath.c_str());
      ::dup2(connection.get(), STDOUT_FILENO);
      adopted = std::move(connection);
      input = adopted.get();
    }
  }
}

}  // namespace

// Returns only when the flag is missing or has no value after it; otherwise the process ends in
// here. The caller must therefore run it before starting anything of its own.
void runIfRequested(int argc, char** argv, const DisplaySystemFactory& makeDisplaySystem) {
  int flag = -1;
  for (int i = 0; i < argc; ++i)
    if (std::string_view(argv[i]) == "--virtual-display") {
      flag = i;
      break;
    }
  if (flag < 0 || flag == argc - 1) return;
  const std::string spec = argv[flag + 1];
  const std::string name = flag + 2 < argc ? argv[flag + 2] : std::string(Branding::productName);

  // Signals that end the helper are read in its loop, so the display is
  // always undone; they wait until the loop runs.
  sigset_t ending;
  sigemptyset(&ending);
  // Blocked before the display system is made, so that threads started later inherit the mask and
  // a signal during creation stays pending until serve() polls for it.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&ending, s);
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
  ::signal(SIGPIPE, SIG_IGN);

  const auto mode = parseMode(spec);
  // A bad mode, a missing signal descriptor and a failed connection all end in the same "failed"
  // line, which readyID() does not accept.
  std::unique_ptr<DisplaySystem> displays = mode && signals >= 0 ? makeDisplaySystem() : nullptr;
  auto display = displays ? makeDisplay(*displays, *mode, name) : nullptr;
  if (!display) {
    writeLine("failed\n");
    std::exit(1);
  }
  writeLine("ready " + std::to_string(display->displayID()) + "\n");
  // serve() owns the display and destroys it before returning, ahead of the display system it came
  // from. The explicit reset after it is needed because std::exit does not destroy local objects.
  const int status = serve(*displays, std::move(display), signals);
  displays.reset();
  std::exit(status);
}

}  // namespace VirtualDisplayHelper

// ---------------------------------------------------------------------------
// The application's side

namespace {

// A helper started by this copy of the application.
class ChildHelper {
 public:
  explicit ChildHelper(pid_t pid) : pid_(pid) {}
  // Also collects the exit status, after which the system may give the pid to another process.
  // exited_ remembers this, so that the pid is not queried or signalled again.
  bool running() {
    std::lock_guard lock(mutex_);
    if (exited_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as exited.
    if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
    return !exited_;
  }
  void terminate() {
    if (running()) ::kill(pid_, SIGTERM);
  }

 private:
  std::mutex mutex_;
  const pid_t pid_;
  bool exited_ = false;  // guarded by mutex_
};

// Accepts exactly "ready " and a nonzero 32-bit number: "ready 42" gives 42, while "ready 0",
// "ready 42x" and a missing line give nothing.
std::optional<DisplayID> readyID(const std::optional<std::string>& line) {
  if (!line || !line->starts_with("ready ")) return std::nullopt;
  const std::string_view digits = std::string_view(*line).substr(6);
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || id == 0) return std::nullopt;
  return id;
}

}  // namespace

// Gives null on every failure and logs the reason, except when there is no program to start.
// Success means that the helper has reported a display id.
asio::awaitable<std::shared_ptr<VirtualDisplay>> VirtualDisplay::create(DisplayServices& services,
                                                                        std::int64_t pixelWidth,
                                                                        std::int64_t pixelHeight, std::int64_t scale,
                                                                        std::int64_t refreshRate, std::string name) {
  if (services.helperExecutable.empty()) co_return nullptr;
  int commands[2], replies[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
    services.log(std::string("Couldn't start the virtual display helper: ") + std::strerror(errno));
    co_return nullptr;
  }
  if (::pipe2(replies, O_CLOEXEC) != 0) {
    services.log(std::string("Couldn't start the virtual display helper: ") + std::strerror(errno));
    ::close(commands[0]);
    ::close(commands[1]);
    co_return nullptr;
  }
  // From here on the descriptors have owners, so each early return closes them.
  UniqueFd helperSide(commands[1]), input(commands[0]), output(replies[0]), helperOutput(replies[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on standard input and output lose the close-on-exec flag, so these two ends
  // survive into the helper.
  posix_spawn_file_actions_adddup2(&actions, helperSide.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, helperOutput.get(), STDOUT_FILENO);
  // Nothing else of ours goes with it: descriptors made without close-on-exec
  // (the listener's and the sessions' sockets) would otherwise live on in a
  // helper that lingers for the next copy, which could then not listen, and
  // a closed session's connection would stay open.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string program = services.helperExecutable.string(), flag = "--virtual-display";
  std::string spec = modeSpec(pixelWidth, pixelHeight, scale, refreshRate);
  char* argv[] = {program.data(), flag.data(), spec.data(), name.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno, hence `error` in the
  // message below.
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copies of the helper's ends must go. With the pipe's write end still open here, the reader
  // would never see the end of the output when the helper dies, and the wait for its first line
  // would not finish.
  helperSide.reset();
  helperOutput.reset();
  if (error != 0) {
    services.log(std::string("Couldn't start the virtual display helper: ") + std::strerror(error));
    co_return nullptr;
  }
  auto child = std::make_shared<ChildHelper>(pid);
  auto reader = std::make_shared<HelperReplies>(std::move(output));
  // Registered before reading starts, because a line that arrives with no request open is dropped.
  auto first = reader->expect();
  reader->start();
  const std::optional<std::string> line = co_await first.reply.wait();
  const auto id = readyID(line);
  if (!id) {
    services.log("Virtual display helper failed: " + line.value_or("no response"));
    child->terminate();
    co_return nullptr;
  }
  auto commandStream = std::make_shared<HelperInput>(std::move(input));
  Helper helper{pid,           [child] { return child->running(); },        [child] { child->terminate(); },
                commandStream, [commandStream] { commandStream->close(); }, reader};
  services.log("Created virtual display " + std::to_string(*id) + " (" + std::to_string(pixelWidth) + "x" +
               std::to_string(pixelHeight) + " pixels at " + std::to_string(scale) + "x, " +
               std::to_string(refreshRate) + " Hz) in helper " + std::to_string(pid));
  co_return std::make_shared<VirtualDisplay>(services, *id, refreshRate, std::move(helper));
}

VirtualDisplay::VirtualDisplay(DisplayServices& services, DisplayID id, std::int64_t rate, Helper helper)
    : displayID(id),
      helperPID(helper.pid),
      isHelperRunning(std::move(helper.isRunning)),
      terminateHelper(std::move(helper.terminate)),
      closeInput(std::move(helper.closeInput)),
      refreshRate(rate),
      settling(services.displays.onlineDisplays()),
      services_(services),
      helperInput_(std::move(helper.input)),
      helperOutput_(std::move(helper.output)) {}

bool VirtualDisplay::send(std::string_view line) { return helperInput_ && helperInput_->write(line); }

// The reply and a timer on the coroutine's own queue compete to complete the same request. After a
// timeout the request stays registered, so a late "ok" is used up by it and not taken as the
// answer to the next reshape.
asio::awaitable<std::optional<std::string>> VirtualDisplay::awaitReply(HelperReplies::Reply reply) {
  SerialQueue& queue = queueExecutorOf(co_await asio::this_coro::executor).queue();
  DelayedTask timer = queue.postAfter(seconds(replyTimeout), [reply]() mutable { reply.complete(std::nullopt); });
  auto line = co_await reply.wait();
  timer.cancel();
  co_return line;
}

// True only once the display system itself reports the requested pixel size; the helper's "ok"
// alone is not enough.
asio::awaitable<bool> VirtualDisplay::reshape(std::int64_t pixelWidth, std::int64_t pixelHeight, std::int64_t scale,
                                              std::int64_t rate) {
  // Keeps the object alive across the waits, even if the caller lets go of it meanwhile.
  auto self = shared_from_this();
  const std::string spec = modeSpec(pixelWidth, pixelHeight, scale, rate);
  if (!isHelperRunning()) co_return false;
  // Registered before sending, since the answer could otherwise arrive first and be dropped. If
  // the send fails the request is withdrawn, or it would claim the answer meant for the next
  // command.
  const auto ticket = helperOutput_->expect();
  if (!send("mode " + spec + "\n")) {
    helperOutput_->withdraw(ticket);
    co_return false;
  }
  if (co_await awaitReply(ticket.reply) != std::optional<std::string>("ok")) co_return false;
  // Up to 20 checks 0.1 s apart, about 2 seconds, for the new mode to show.
  for (int check = 0; check < 20; ++check) {
    const auto mode = services_.displays.mode(displayID);
    if (mode && mode->pixelWidth == pixelWidth && mode->pixelHeight == pixelHeight) {
      const auto confirm = [self, rate, pixelWidth, pixelHeight, scale] {
        self->refreshRate = rate;
        self->services_.log("Reshaped virtual display " + std::to_string(self->displayID) + " to " +
                            std::to_string(pixelWidth) + "x" + std::to_string(pixelHeight) + " pixels at " +
                            std::to_string(scale) + "x, " + std::to_string(rate) + " Hz");
      };
      // refreshRate is changed on the main queue only. From another queue the change is posted, so
      // reshape() may return true shortly before the new rate can be read.
      if (services_.mainQueue.isCurrent())
        confirm();
      else
        services_.mainQueue.post(confirm);
      co_return true;
    }
    co_await sleepFor(seconds(0.1));
  }
  services_.log("Virtual display " + std::to_string(displayID) + " didn't take " + std::to_string(pixelWidth) + "x" +
                std::to_string(pixelHeight) + " at " + std::to_string(scale) + "x");
  co_return false;
}

void VirtualDisplay::becomeIdle() {
  restoreMain();
  isIdle = true;
}

// Going idle gives up the main display role each time it is asked for; leaving idle only clears
// the flag and does not take the role back.
void VirtualDisplay::setIsIdle(bool idle) {
  if (idle)
    becomeIdle();
  else
    isIdle = false;
}

// The "linger" line has no effect until the input closes, and only then does the helper create the
// socket; a connection to the returned path fails before that. No answer is awaited: success means
// only that the line was written.
std::optional<std::filesystem::path> VirtualDisplay::prepareHandoff() {
  if (isRemoved || !services_.displays.isOnline(displayID) || !isHelperRunning()) return std::nullopt;
  if (!send("linger " + std::to_string(handoffLingerSeconds) + "\n")) return std::nullopt;
  return helperSocketPath(helperPID);
}

asio::awaitable<void> VirtualDisplay::remove() {
  auto self = shared_from_this();
  DisplaySystem& displays = services_.displays;
  // Set before the first wait, so that a hand-off asked for during the removal is refused by
  // prepareHandoff().
  isRemoved = true;
  std::erase_if(mirroredDisplays, [&](DisplayID id) { return !displays.isOnline(id); });
  if (!mirroredDisplays.empty()) {
    // The same reversal as unmirrorBeforeExit(), made here from the application's own list, with
    // displays that have gone offline already taken out.
    if (auto configuration = displays.beginConfiguration()) {
      for (DisplayID id : mirroredDisplays) configuration->configureMirror(id, 0);
      configuration->configureMirror(displayID, mirroredDisplays.front());
      configuration->complete();
    }
    mirroredDisplays.clear();
  }
  restoreMain();
  // Closing the input is the request to leave. The helper then undoes its display, and the loop
  // below gives it up to 30 * 0.1 = 3 seconds.
  closeInput();
  // A helper that is gone takes nothing away any more: no point in waiting for it.
  for (int pass = 0; pass < 30 && displays.isActive(displayID) && isHelperRunning(); ++pass)
    co_await sleepFor(seconds(0.1));
  // Also reached when the display is already inactive but the process has not quite ended. A
  // helper started by create() reads SIGTERM in its loop, so it still undoes the display before it
  // exits.
  if (isHelperRunning()) terminateHelper();
  // A helper that was killed outright could not undo its display.
  if (!isHelperRunning() && displays.vendor(displayID) == virtualDisplayVendor) displays.removeStaleVirtualDisplays();
  services_.log("Removed virtual display " + std::to_string(displayID));
  // Started separately and not awaited, so remove() finishes before the main display is restored.
  spawn(services_.mainQueue, restoreMainDisplayAfterRemoval(services_, displayID));
}

}  // namespace tarnwick
