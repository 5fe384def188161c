/*
 * Watches a folder with inotify on a private thread and calls back once a named file in it has
 * stopped changing. The constructor opens the descriptors and starts the thread last; run waits in
 * poll and uses drainEvents to learn whether a batch of events concerns the file. The destructor
 * signals the eventfd, joins the thread and only then closes the descriptors, since run uses them
 * until it returns.
 */
#include "Platform/Settings/Linux/SettingsFileWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tarnwick {

SettingsFileWatcher::SettingsFileWatcher(std::filesystem::path file, std::function<void()> changed)
    : file_(std::move(file)), changed_(std::move(changed)) {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The folder is watched, not the file: a watch on the file would stay with the old inode after a
  // rename put a new file in its place, and could not be set while the file is missing.
  if (inotify_ < 0 || stop_ < 0 ||
      ::inotify_add_watch(inotify_, file_.parent_path().c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM) < 0) {
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

SettingsFileWatcher::~SettingsFileWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
}

bool SettingsFileWatcher::drainEvents() {
  const std::string name = file_.filename().string();
  bool named = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    // The descriptor is non-blocking, so the loop ends on a failed read instead of hanging.
    if (length <= 0) return named;  // EAGAIN: all read
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      if (event->len > 0 && name == event->name) named = true;
      if (event->mask & IN_Q_OVERFLOW) named = true;  // some events were lost
      // Events vary in size: len counts the name with its NUL padding, and is 0 when there is no
      // name.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void SettingsFileWatcher::run() {
  bool pending = false;
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    // While a change waits, the quiet time decides; otherwise wait for events.
    const int ready = ::poll(fds, 2, pending ? static_cast<int>(settleTime.count()) : -1);
    if (ready < 0 && errno == EINTR) continue;
    // Tested before the timeout, so a stop request drops a change that is still waiting.
    if (ready < 0 || (fds[1].revents & POLLIN)) return;
    if (ready == 0) {
      pending = false;
      changed_();
      continue;
    }
    // Keeps an earlier change waiting when this batch names only other files.
    if (fds[0].revents & POLLIN) pending = drainEvents() || pending;
  }
}

}  // namespace tarnwick
