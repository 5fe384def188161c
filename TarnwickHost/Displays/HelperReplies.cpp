/*
 * Pairs lines read from a helper with waiting tickets in the order the tickets were made. A caller
 * registers with expect() before it sends a command, run() cuts the byte stream into lines on its
 * own thread, and deliver() completes the front ticket. The mutex covers the queue and the ended
 * flag; deliver() and run() release it before they complete a ticket.
 */
#include "TarnwickHost/Displays/HelperReplies.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>

#include "RemoteCore/Utf8Repair.h"

namespace tarnwick {

HelperReplies::HelperReplies(UniqueFd output)
    : output_(std::move(output)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HelperReplies::~HelperReplies() {
  // Without start() there is no thread to join. The reader's poll has no timeout, so this write is
  // what wakes it when the helper is silent.
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    reader_.join();
  }
}

void HelperReplies::start() {
  reader_ = std::thread([this] { run(); });
}

HelperReplies::Ticket HelperReplies::expect() {
  std::lock_guard lock(mutex_);
  Ticket ticket{nextID_++, Reply()};
  // Tested under the lock that run() holds while setting ended_, so a ticket is either in the
  // queue run() swaps out or completed here.
  if (ended_)
    ticket.reply.complete(std::nullopt);
  else
    waiting_.push_back(ticket);
  return ticket;
}

void HelperReplies::withdraw(const Ticket& ticket) {
  std::lock_guard lock(mutex_);
  std::erase_if(waiting_, [&](const Ticket& t) { return t.id == ticket.id; });
}

void HelperReplies::deliver(std::optional<std::string> line) {
  std::optional<Ticket> ticket;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return;
    ticket = waiting_.front();
    waiting_.pop_front();
  }
  ticket->reply.complete(std::move(line));
}

void HelperReplies::run() {
  std::string pending;
  char buffer[4096];
  while (true) {
    pollfd fds[2] = {{output_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // being destroyed
    const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // "ready 7\nok" delivers "ready 7" and keeps "ok" until its newline arrives.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = repairUtf8(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
      deliver(std::move(line));
    }
  }
  // End of output: a partial line is lost, every open request gets nothing.
  std::deque<Ticket> open;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    open.swap(waiting_);
  }
  for (Ticket& ticket : open) ticket.reply.complete(std::nullopt);
}

}  // namespace tarnwick
