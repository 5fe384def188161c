// The hand-off file and the take-over of a lingering helper by the next copy
// of the application.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "Base/Coroutines.h"
#include "TarnwickHost/Displays/MainDisplay.h"
#include "TarnwickHost/Displays/VirtualDisplay.h"

namespace tarnwick {

namespace {

using Json = nlohmann::json;
using WallClock = std::chrono::system_clock;

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
constexpr double referenceDateOffset = 978307200.0;
// A record is a few hundred bytes; anything far larger is not one.
constexpr std::size_t largestRecord = 64 * 1024;
constexpr int takeOverAttempts = 30;

double referenceSeconds(WallClock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceDateOffset;
}

WallClock::time_point fromReferenceSeconds(double value) {
  return WallClock::time_point(
      std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(value + referenceDateOffset)));
}

std::string encode(const VirtualDisplay::Handoff& record) {
  return Json{{"helperPID", record.helperPID},
              {"socketPath", record.socketPath},
              {"displayID", record.displayID},
              {"refreshRate", record.refreshRate},
              {"deviceID", record.deviceID},
              {"pixelWidth", record.pixelWidth},
              {"pixelHeight", record.pixelHeight},
              {"scale", record.scale},
              {"savedAt", referenceSeconds(record.savedAt)}}
      .dump();
}

// An integer member that fits T; none otherwise.
template <typename T>
std::optional<T> integer(const Json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_number_integer()) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(value);
  }
  const auto value = member->get<std::int64_t>();
  if constexpr (std::is_signed_v<T>) {
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return std::nullopt;
  } else {
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(value);
}

std::optional<std::string> text(const Json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<VirtualDisplay::Handoff> decode(const std::string& bytes) {
  const Json object = Json::parse(bytes, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto pid = integer<std::int32_t>(object, "helperPID");
  const auto socketPath = text(object, "socketPath");
  const auto displayID = integer<DisplayID>(object, "displayID");
  const auto refreshRate = integer<std::int64_t>(object, "refreshRate");
  const auto deviceID = text(object, "deviceID");
  const auto pixelWidth = integer<std::int64_t>(object, "pixelWidth");
  const auto pixelHeight = integer<std::int64_t>(object, "pixelHeight");
  const auto scale = integer<std::int64_t>(object, "scale");
  const auto savedAt = object.find("savedAt");
  if (!pid || !socketPath || !displayID || !refreshRate || !deviceID || !pixelWidth || !pixelHeight || !scale ||
      savedAt == object.end() || !savedAt->is_number())
    return std::nullopt;
  const double seconds = savedAt->get<double>();
  if (!std::isfinite(seconds) || std::abs(seconds) > 4e9) return std::nullopt;
  return VirtualDisplay::Handoff{*pid,         *socketPath, *displayID,
                                 *refreshRate, *deviceID,   *pixelWidth,
                                 *pixelHeight, *scale,      fromReferenceSeconds(seconds)};
}

// Process descriptors through the system calls themselves: this C library's
// header declares its wrappers without C linkage.
int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int signalProcess(int process, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0u));
}

std::string errorText(int error) { return std::strerror(error); }

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A connected stream socket to `path`; empty when it can't be made.
UniqueFd connectTo(const std::string& path) {
  sockaddr_un address{};
  if (path.size() + 1 > sizeof address.sun_path) return UniqueFd();
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? std::move(fd) : UniqueFd();
}

// Whether `path` names an entry directly inside the private helper folder,
// the only place this user's helpers listen.
bool insidePrivateFolder(const std::string& path) {
  const auto folder = privateHelperFolder();
  if (!folder) return false;
  const std::filesystem::path candidate(path);
  const auto normal = candidate.lexically_normal();
  return candidate.is_absolute() && normal.has_filename() && normal.parent_path() == folder->lexically_normal();
}

// A process descriptor of the helper at the other end of `connection`: the
// peer must be this user's process with the recorded id, and still hold the
// connection once the descriptor is open, so the descriptor cannot name a
// later process that reuses the id.
UniqueFd verifiedPeer(int connection, std::int32_t recordedPID) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid() ||
      peer.pid != recordedPID)
    return UniqueFd();
  UniqueFd process(openProcess(peer.pid));
  if (!process) return process;
  pollfd checks[2] = {{connection, POLLRDHUP, 0}, {process.get(), POLLIN, 0}};
  if (::poll(checks, 2, 0) != 0) return UniqueFd();  // the helper has gone already
  return process;
}

}  // namespace

std::filesystem::path VirtualDisplay::handoffURL() {
  // The per-user private folder, like the platform's per-user temporary folder.
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
    if (const char* folder = std::getenv(name); folder && folder[0] == '/')
      return std::filesystem::path(folder) / "TarnwickHost-handoff.json";
  return "/tmp/TarnwickHost-handoff.json";
}

void VirtualDisplay::removeHandoffFile() { ::unlink(handoffURL().c_str()); }

std::optional<std::string> VirtualDisplay::writeHandoff(const Handoff& record) {
  const auto target = handoffURL();
  std::string scratch = target.string() + ".XXXXXX";
  // mkstemp makes the file 0600: only this user may read the record.
  UniqueFd fd(::mkostemp(scratch.data(), O_CLOEXEC));
  if (!fd) return errorText(errno);
  const std::string bytes = encode(record);
  int error = 0;
  if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) error = errno ? errno : EIO;
  fd.reset();
  if (error == 0 && ::rename(scratch.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(scratch.c_str());
    return errorText(error);
  }
  return std::nullopt;
}

std::optional<VirtualDisplay::Handoff> VirtualDisplay::readHandoff() {
  UniqueFd fd(::open(handoffURL().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  // Someone else's file, or one others may change, could point the take-over anywhere.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0 || static_cast<std::size_t>(info.st_size) > largestRecord)
    return std::nullopt;
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= largestRecord) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return decode(bytes);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

asio::awaitable<std::shared_ptr<VirtualDisplay>> VirtualDisplay::adopt(DisplayServices& services, Handoff record) {
  DisplaySystem& displays = services.displays;
  if (record.helperPID <= 0 || ::kill(record.helperPID, 0) != 0) co_return nullptr;
  if (!displays.isOnline(record.displayID)) co_return nullptr;
  const auto failed = [&] {
    services.log("Couldn't take over virtual display " + std::to_string(record.displayID) + " from helper " +
                 std::to_string(record.helperPID));
  };

  // Only a socket of this user's helpers is ever connected to.
  const bool allowed = insidePrivateFolder(record.socketPath);
  UniqueFd connection;
  for (int attempt = 0; attempt < takeOverAttempts && !connection; ++attempt) {
    if (allowed) connection = connectTo(record.socketPath);
    if (!connection) co_await sleepFor(seconds(0.1));
  }
  if (!connection) {
    failed();
    co_return nullptr;
  }
  UniqueFd process = verifiedPeer(connection.get(), record.helperPID);
  UniqueFd replies(::fcntl(connection.get(), F_DUPFD_CLOEXEC, 0));
  if (!process || !replies) {
    failed();
    co_return nullptr;
  }

  // The helper is signalled only through its process descriptor, never by its id.
  auto helperProcess = std::make_shared<UniqueFd>(std::move(process));
  auto input = std::make_shared<HelperInput>(std::move(connection));
  auto output = std::make_shared<HelperReplies>(std::move(replies));
  output->start();
  Helper helper{record.helperPID,
                [helperProcess] {
                  // The descriptor turns readable once the helper has ended.
                  pollfd ended{helperProcess->get(), POLLIN, 0};
                  return ::poll(&ended, 1, 0) == 0;
                },
                [helperProcess] { signalProcess(helperProcess->get(), SIGTERM); },
                input,
                [input] { input->shutdownWriting(); },
                output};
  auto display = std::make_shared<VirtualDisplay>(services, record.displayID, record.refreshRate, std::move(helper));
  for (DisplayID id : displays.onlineDisplays())
    if (displays.mirrorsDisplay(id) == record.displayID) display->mirroredDisplays.push_back(id);
  if (displays.mainDisplay() == record.displayID)
    if (const auto saved = savedMainDisplay(services.settings)) {
      display->tookMain = true;
      display->previousMain = saved;
    }
  services.log("Took over virtual display " + std::to_string(record.displayID) + " from helper " +
               std::to_string(record.helperPID) + ", left by the previous copy");
  co_return display;
}

}  // namespace tarnwick
