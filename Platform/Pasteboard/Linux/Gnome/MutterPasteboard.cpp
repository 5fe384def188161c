/*
 * Offers and reads the desktop clipboard through a mutter remote-desktop session on D-Bus, moving
 * the contents through pipes. Opening creates the session, subscribes to its signals and enables
 * the clipboard before a server thread starts. That thread handles bus traffic and writes our item
 * into the pipe of a program that pastes it, while the public methods run on the caller's thread.
 * Both sides share one Session with two locks, one for the bus and one for the clipboard state.
 * Since signal handlers take the state lock while the bus lock is held, no code here may use the
 * bus while it holds the state lock.
 */
#include "Platform/Pasteboard/Linux/Gnome/MutterPasteboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <utility>

#include "Base/ThreadSafety.h"
#include "Base/UniqueFd.h"
#include "Platform/Mutter/Linux/MutterBus.h"

namespace tarnwick {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
// How long one item may take to come through its pipe, or to go out through
// one; a source that stalls longer is given up.
constexpr std::chrono::milliseconds transferLimit{5000};
// How long a read refused while mutter still ends the one before is asked again.
constexpr std::chrono::milliseconds parallelReadWait{1000};
// The largest item read from another program, so a source that never ends
// cannot exhaust memory; far above the largest clipboard image sent.
constexpr std::size_t largestItem = std::size_t(256) << 20;

// The text types we offer and read, in order of preference; all are UTF-8.
constexpr std::array<std::string_view, 3> textMimes = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};
// Pairs of our type name and its MIME type; wireFor searches by the second, mimeFor by the first,
// so one new row serves both directions.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> imageMimes = {
    std::pair{Pasteboard::pngType, std::string_view("image/png")},
    std::pair{Pasteboard::jpegType, std::string_view("image/jpeg")},
    std::pair{Pasteboard::tiffType, std::string_view("image/tiff")},
};

bool isText(std::string_view mime) { return std::find(textMimes.begin(), textMimes.end(), mime) != textMimes.end(); }

// The three text MIME types collapse into the single textType, so this mapping cannot be reversed
// for text. Types in neither table pass through unchanged.
std::string wireFor(std::string_view mime) {
  if (isText(mime)) return std::string(Pasteboard::textType);
  for (const auto& [wire, m] : imageMimes)
    if (m == mime) return std::string(wire);
  return std::string(mime);
}

// Covers images only: textType, like other types outside imageMimes, comes back as it is. Text
// gets its MIME types from textMimes in text() and setText().
std::string mimeFor(std::string_view type) {
  for (const auto& [wire, m] : imageMimes)
    if (wire == type) return std::string(m);
  return std::string(type);
}

// Waits until `fd` is ready for `events` or the deadline passes: >0 ready,
// 0 timed out, <0 failed.
int waitFor(int fd, short events, Clock::time_point deadline) {
  // The time left is computed anew on each turn, so an interrupting signal does not extend the
  // wait. A remainder under one millisecond rounds down to 0 and counts as timed out.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Everything another program writes into `fd` until it closes it.
std::optional<Bytes> readAll(int fd, Clock::time_point deadline) {
  Bytes bytes;
  std::array<std::uint8_t, 65536> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      // Checked before the chunk is added, so the buffer stays within the limit: exactly
      // 268,435,456 bytes still pass, one more gives up the whole item.
      if (bytes.size() + std::size_t(n) > largestItem) return std::nullopt;
      bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    } else if (n == 0) {
      // End of file, reached once the write end is closed. With nothing read before it, the result
      // is an empty item, which differs from the failure value.
      return bytes;
    } else if (errno == EAGAIN) {
      if (waitFor(fd, POLLIN, deadline) <= 0) return std::nullopt;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// Writes all of `bytes` into `fd`; false when the reader went or stalled.
bool writeAll(int fd, const Bytes& bytes, Clock::time_point deadline) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t done = 0;
  // A pipe may take only part of the data. If the first write of 100,000 bytes takes 65,536, the
  // next starts at that offset with 34,464 left. Empty data skips the loop and counts as written.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (waitFor(fd, POLLOUT, deadline) <= 0) return false;
    } else if (n < 0 && errno != EINTR) {
      return false;  // EPIPE among them: the paste was abandoned
    }
  }
  return true;
}

// Keeps our own copy of a descriptor in a reply, which owns its own.
int readDescriptor(sd_bus_message* reply, UniqueFd& fd) {
  int received = -1;
  const int r = sd_bus_message_read(reply, "h", &received);
  if (r < 0) return r;
  // The copy gets a number of 3 or higher, clear of the standard streams, and is not inherited by
  // programs we execute.
  fd.reset(::fcntl(received, F_DUPFD_CLOEXEC, 3));
  return fd ? 0 : -errno;
}

// Options {"mime-types": as}.
int appendMimeTypes(sd_bus_message* m, const std::vector<std::string>& mimes) {
  std::vector<char*> list;
  for (const auto& mime : mimes) list.push_back(const_cast<char*>(mime.c_str()));
  // sd_bus_message_append_strv finds the end of the list by this null. The pointers borrow from
  // `mimes`, which must stay unchanged until the append.
  list.push_back(nullptr);
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "mime-types");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
  if (r >= 0) r = sd_bus_message_append_strv(m, list.data());
  // Closes the variant, the dictionary entry and the array, innermost first. After an earlier
  // error the loop does not run and that error is returned.
  for (int i = 0; i < 3 && r >= 0; ++i) r = sd_bus_message_close_container(m);
  return r;
}

// The string list in a variant; mutter sends the offered types as "(as)",
// its documentation says "as": either is read.
int readMimeList(sd_bus_message* m, std::vector<std::string>& mimes) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  const std::string signature = contents ? contents : "";
  // A value of another shape is stepped over, leaving `mimes` as it was, so the rest of the
  // message can still be read.
  if (signature != "as" && signature != "(as)") return sd_bus_message_skip(m, "v");
  r = sd_bus_message_enter_container(m, 'v', signature.c_str());
  const bool wrapped = signature == "(as)";
  if (r >= 0 && wrapped) r = sd_bus_message_enter_container(m, 'r', "as");
  char** list = nullptr;
  if (r >= 0) r = sd_bus_message_read_strv(m, &list);
  // The list and its strings belong to us after the read, so each is copied and then freed. The
  // list may be null when the read failed or found nothing.
  for (char** item = list; item && *item; ++item) {
    mimes.emplace_back(*item);
    ::free(*item);
  }
  ::free(list);
  if (r >= 0 && wrapped) r = sd_bus_message_exit_container(m);
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

// SelectionOwnerChanged's options: the new owner's types, and whether the
// owner is this session.
int readOwnerChange(sd_bus_message* m, std::vector<std::string>& mimes, bool& ours) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  // Entering an entry gives 0 at the end of the array, which ends the loop normally; a negative
  // value is an error and is what the function returns.
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    r = sd_bus_message_read(m, "s", &key);
    if (r < 0) break;
    const std::string name = key;
    if (name == "mime-types") {
      r = readMimeList(m, mimes);
    } else if (name == "session-is-owner") {
      int owner = 0;
      r = sd_bus_message_read(m, "v", "b", &owner);
      ours = owner != 0;
    } else {
      // The value must be consumed even for an unknown key, or leaving the entry would fail.
      r = sd_bus_message_skip(m, "v");
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

}  // namespace

// State shared by the server thread and the callers. When both locks are needed, busLock is taken
// first. `path`, `connection` and `wake` are set before the server thread starts and stay
// unchanged afterwards, so they are read without a lock.
struct MutterPasteboard::Session {
  Mutex busLock;
  std::unique_ptr<MutterBus> bus TARNWICK_PT_GUARDED_BY(busLock);
  // The connection under `bus`, only to wait for its traffic beside `wake`.
  sd_bus* connection = nullptr;
  std::string path;
  UniqueFd wake;
  std::atomic<bool> stopping{false};
  std::thread server;

  Mutex stateLock;
  std::int64_t count TARNWICK_GUARDED_BY(stateLock) = 1;
  bool counting TARNWICK_GUARDED_BY(stateLock) = false;  // the state found at start moves nothing
  bool closed TARNWICK_GUARDED_BY(stateLock) = false;
  std::vector<std::string> offered TARNWICK_GUARDED_BY(stateLock);  // the current item's MIME types
  bool ours TARNWICK_GUARDED_BY(stateLock) = false;
  // Our item's bytes by MIME type. Shared ownership lets answer() go on writing an old item after
  // a new offer has cleared this map.
  std::map<std::string, std::shared_ptr<const Bytes>, std::less<>> kept TARNWICK_GUARDED_BY(stateLock);
  // Pastes waiting for an answer, as MIME type and serial. The signal handler only queues them,
  // because answer() makes bus calls and takes busLock itself.
  std::deque<std::pair<std::string, std::uint32_t>> requests TARNWICK_GUARDED_BY(stateLock);

  bool start(std::string& error);
  void ownerChanged(sd_bus_message* m);
  void serve();
  void answer(const std::string& mime, std::uint32_t serial);
  // Adds one to the eventfd's counter, so several wake-ups before the server looks merge into one.
  // The result can be ignored: when the counter is too full to add to, the descriptor is already
  // readable.
  void wakeServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
  }
  std::optional<Bytes> read(const std::string& mime);
  void offer(std::vector<std::string> mimes, const std::shared_ptr<const Bytes>& bytes);
  // Tells mutter how the transfer with this serial ended. It takes busLock, so the caller must not
  // hold it. The flag goes as an int because sd-bus reads a boolean argument that way.
  void finishTransfer(std::uint32_t serial, bool success) {
    MutexLock lock(busLock);
    bus->call(
        service, path.c_str(), sessionInterface, "SelectionWriteDone",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "ub", serial, int(success)); }, nullptr);
  }
};

// The order matters: the signals are watched before the clipboard is enabled, since enabling it
// makes mutter announce the current owner, and that first announcement must not be missed.
bool MutterPasteboard::Session::start(std::string& error) {
  MutexLock lock(busLock);
  std::string reason;
  if (!bus->call(
          service, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr,
          [&](sd_bus_message* reply) {
            const char* text = nullptr;
            const int r = sd_bus_message_read(reply, "o", &text);
            // The text belongs to the reply, so the path is copied before the reply goes.
            if (r >= 0) path = text;
            return r;
          },
          &reason)) {
    error = "mutter made no remote-desktop session: " + reason;
    return false;
  }
  // MutterBus keeps its connection to itself; any reply names it.
  bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
            [&](sd_bus_message* reply) {
              // Borrowed, not referenced: the pointer is good only as long as `bus` lives.
              connection = sd_bus_message_get_bus(reply);
              return 0;
            });
  const bool watched = connection &&
                       bus->watchSignal(path.c_str(), sessionInterface, "SelectionOwnerChanged",
                                        [this](sd_bus_message* m) { ownerChanged(m); }) &&
                       bus->watchSignal(path.c_str(), sessionInterface, "SelectionTransfer",
                                        [this](sd_bus_message* m) {
                                          const char* mime = nullptr;
                                          std::uint32_t serial = 0;
                                          if (sd_bus_message_read(m, "su", &mime, &serial) < 0) return;
                                          MutexLock state(stateLock);
                                          requests.emplace_back(mime, serial);
                                        }) &&
                       bus->watchSignal(path.c_str(), sessionInterface, "Closed", [this](sd_bus_message*) {
                         MutexLock state(stateLock);
                         // From here on read() and offer() return at once, and types() is empty.
                         // The change count does not move.
                         closed = true;
                         offered.clear();
                         ours = false;
                         kept.clear();
                       });
  if (!watched) {
    error = "mutter's remote-desktop session cannot be watched.";
    return false;
  }
  // Without types: mutter tells the current owner's types at once.
  if (!bus->call(
          service, path.c_str(), sessionInterface, "EnableClipboard",
          [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); }, nullptr, &reason)) {
    error = "mutter refused the clipboard: " + reason;
    return false;
  }
  // Handles the owner signal that came with enabling the clipboard while `counting` is still
  // false, so the item already there fills `offered` without raising the count.
  bus->poll();
  MutexLock state(stateLock);
  counting = true;
  return true;
}

// A message that cannot be read leaves the state untouched. Another owner replaces our item, so
// its bytes are dropped and the count goes up; an owner without types leaves `offered` empty.
void MutterPasteboard::Session::ownerChanged(sd_bus_message* m) {
  std::vector<std::string> mimes;
  bool isOurs = false;
  if (readOwnerChange(m, mimes, isOurs) < 0) return;
  MutexLock state(stateLock);
  if (isOurs) {
    // Our own offer, counted when it was made.
    ours = true;
    return;
  }
  ours = false;
  kept.clear();
  offered = std::move(mimes);
  if (counting) ++count;
}

// Each turn handles bus traffic under busLock, answers the queued pastes without it, then sleeps
// until the bus, a wake-up or the bus's own deadline calls. The thread ends when `stopping` is set
// or the bus poll fails.
void MutterPasteboard::Session::serve() {
  // A paste abandoned halfway closes the pipe we write into: that is an
  // error of the write, not a signal for the whole program.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // Applies to this thread alone; the write then fails with EPIPE, which writeAll reports as
  // false.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  const int busFd = sd_bus_get_fd(connection);
  while (!stopping) {
    int events = 0;
    std::uint64_t due = UINT64_MAX;
    {
      MutexLock lock(busLock);
      if (!bus->poll()) return;
      // What to wait for can change with each bus call. Callers on other threads therefore call
      // wakeServer() after theirs, so that these values are fetched again.
      events = sd_bus_get_events(connection);
      sd_bus_get_timeout(connection, &due);
    }
    for (;;) {
      std::pair<std::string, std::uint32_t> request;
      {
        MutexLock state(stateLock);
        // The state lock is held only to take one request, not while answering it, since a slow
        // reader can hold up answer() for seconds.
        if (requests.empty()) break;
        request = std::move(requests.front());
        requests.pop_front();
      }
      answer(request.first, request.second);
    }
    int timeout = -1;
    if (due != UINT64_MAX) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const auto nowUs = std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
      // `due` is an absolute monotonic time in microseconds, and the wait is rounded up: 1,500 µs
      // left gives (1500 + 999) / 1000 = 2 ms. Rounding down would wake too early and spin. The
      // cap of a minute keeps the value within an int; waking early only costs another turn.
      timeout = due <= nowUs ? 0 : int(std::min<std::uint64_t>((due - nowUs + 999) / 1000, 60'000));
    }
    std::array<pollfd, 2> watched{pollfd{busFd, short(events < 0 ? 0 : events), 0}, pollfd{wake.get(), POLLIN, 0}};
    if (::poll(watched.data(), watched.size(), timeout) > 0 && (watched[1].revents & POLLIN)) {
      // One read sets the counter back to zero, however many wake-ups it holds. Without it the
      // next poll would return at once, again and again.
      std::uint64_t ignored = 0;
      [[maybe_unused]] const auto drained = ::read(wake.get(), &ignored, sizeof ignored);
    }
  }
}

void MutterPasteboard::Session::answer(const std::string& mime, std::uint32_t serial) {
  std::shared_ptr<const Bytes> bytes;
  {
    MutexLock state(stateLock);
    if (const auto it = kept.find(mime); it != kept.end()) bytes = it->second;
  }
  // The type is no longer kept, perhaps because the clipboard changed after the request; mutter is
  // told of the failure so that the paste does not wait.
  if (!bytes) return finishTransfer(serial, false);
  UniqueFd fd;
  {
    MutexLock lock(busLock);
    if (!bus->call(
            service, path.c_str(), sessionInterface, "SelectionWrite",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "u", serial); },
            [&](sd_bus_message* reply) { return readDescriptor(reply, fd); }))
      return;  // mutter dropped the request
  }
  // Written without either lock, so other threads can use the bus and the state while the reader
  // is slow.
  const bool written = writeAll(fd.get(), *bytes, Clock::now() + transferLimit);
  // Closing our end is what shows the reader the end of the data, so it comes before the transfer
  // is reported done.
  fd.reset();
  finishTransfer(serial, written);
}

// Our own item is copied straight from memory, without the bus or a pipe. Otherwise mutter hands
// over the read end of a pipe, which is drained with no lock held.
std::optional<Bytes> MutterPasteboard::Session::read(const std::string& mime) {
  {
    MutexLock state(stateLock);
    if (closed) return std::nullopt;
    if (ours) {
      const auto it = kept.find(mime);
      if (it == kept.end()) return std::nullopt;
      return *it->second;
    }
  }
  UniqueFd fd;
  bool ok = false;
  // mutter lets go of a finished read a moment after its data ended, and
  // refuses another read until then ("Tried to read in parallel"): one
  // read right after another is asked again for a short while.
  const auto refusedUntil = Clock::now() + parallelReadWait;
  for (;;) {
    std::string error;
    {
      MutexLock lock(busLock);
      ok = bus->call(
          service, path.c_str(), sessionInterface, "SelectionRead",
          [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", mime.c_str()); },
          [&](sd_bus_message* reply) { return readDescriptor(reply, fd); }, &error);
    }
    wakeServer();  // signals that came in beside the reply wait for the server
    // Only the parallel-read refusal is retried, every 5 ms for up to a second; other errors end
    // the loop at once. The bus lock is free during the pause, so the server can work.
    if (ok || error.find("in parallel") == std::string::npos || Clock::now() >= refusedUntil) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ok) return std::nullopt;
  return readAll(fd.get(), Clock::now() + transferLimit);
}

// The new state is in place before mutter hears of it, so a paste requested right after
// SetSelection already finds its bytes.
void MutterPasteboard::Session::offer(std::vector<std::string> mimes, const std::shared_ptr<const Bytes>& bytes) {
  std::vector<std::string> before;
  bool wasOurs = false;
  {
    MutexLock state(stateLock);
    if (closed) return;
    before = offered;
    wasOurs = ours;
    kept.clear();
    // The types share one buffer: a text offer makes three entries but holds its bytes once. The
    // map was cleared first because emplace does not replace an existing entry.
    for (const auto& mime : mimes) kept.emplace(mime, bytes);
    offered = mimes;
    ours = true;
    ++count;
  }
  bool ok = false;
  {
    MutexLock lock(busLock);
    ok = bus->call(
        service, path.c_str(), sessionInterface, "SetSelection",
        [&](sd_bus_message* m) { return appendMimeTypes(m, mimes); }, nullptr);
  }
  wakeServer();
  if (!ok) {
    // Refused: the clipboard still holds what it held.
    MutexLock state(stateLock);
    offered = std::move(before);
    ours = wasOurs;
    if (!ours) kept.clear();
  }
}

// A failure at any step returns null with the reason in `error`. The server thread does not exist
// yet at that point, so the session can simply be destroyed.
std::unique_ptr<MutterPasteboard> MutterPasteboard::open(std::string& error) {
  auto session = std::make_unique<Session>();
  {
    MutexLock lock(session->busLock);
    session->bus = MutterBus::open();
    if (!session->bus) {
      error = "The session bus cannot be reached.";
      return nullptr;
    }
  }
  session->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!session->wake) {
    error = "The clipboard's wake-up descriptor cannot be made.";
    return nullptr;
  }
  if (!session->start(error)) return nullptr;
  return std::unique_ptr<MutterPasteboard>(new MutterPasteboard(std::move(session)));
}

MutterPasteboard::MutterPasteboard(std::unique_ptr<Session> session) : session_(std::move(session)) {
  Session* s = session_.get();
  // Started last, when start() has filled in everything serve() reads without a lock. The plain
  // pointer stays good because the destructor joins the thread before the session goes.
  s->server = std::thread([s] { s->serve(); });
}

MutterPasteboard::~MutterPasteboard() {
  // Set before the wake-up, so the woken server sees it. The join comes before the bus is closed
  // because serve() uses the connection to the end; it may have to wait for a paste still being
  // written.
  session_->stopping = true;
  session_->wakeServer();
  session_->server.join();
  // Closing the connection ends the session; mutter then drops our offer.
  MutexLock lock(session_->busLock);
  session_->bus.reset();
}

std::int64_t MutterPasteboard::changeCount() {
  MutexLock state(session_->stateLock);
  return session_->count;
}

std::vector<std::string> MutterPasteboard::types() {
  std::vector<std::string> names;
  MutexLock state(session_->stateLock);
  for (const auto& mime : session_->offered) {
    std::string name = wireFor(mime);
    // Keeps the first of equal names, in the owner's order: UTF8_STRING, image/png, text/plain
    // gives textType, pngType.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::string> MutterPasteboard::text() {
  std::string mime;
  {
    MutexLock state(session_->stateLock);
    // Our order of preference decides, not the owner's: if text/plain is offered ahead of
    // UTF8_STRING, UTF8_STRING is still read. The lock is released before read(), which takes it
    // again.
    for (const auto candidate : textMimes)
      if (std::find(session_->offered.begin(), session_->offered.end(), candidate) != session_->offered.end()) {
        mime = candidate;
        break;
      }
  }
  if (mime.empty()) return std::nullopt;
  const auto bytes = session_->read(mime);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<Bytes> MutterPasteboard::data(std::string_view type) {
  const std::string mime = mimeFor(type);
  {
    MutexLock state(session_->stateLock);
    // A type that is not on offer is answered here, without asking mutter or waiting for a pipe.
    if (std::find(session_->offered.begin(), session_->offered.end(), mime) == session_->offered.end())
      return std::nullopt;
  }
  return session_->read(mime);
}

void MutterPasteboard::setText(const std::string& text) {
  // Offers the same bytes under all three text names, so programs that know only one of them can
  // paste too.
  session_->offer(std::vector<std::string>(textMimes.begin(), textMimes.end()),
                  std::make_shared<const Bytes>(text.begin(), text.end()));
}

void MutterPasteboard::setData(std::string_view type, const std::vector<std::uint8_t>& bytes) {
  session_->offer({mimeFor(type)}, std::make_shared<const Bytes>(bytes));
}

}  // namespace tarnwick
