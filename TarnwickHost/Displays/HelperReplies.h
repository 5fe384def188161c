#pragma once
// The one reader of a helper's output. A dedicated thread reads lines; each
// line answers the oldest request still registered, whether or not its
// waiter has given up, so a late answer is consumed by the request it belongs
// to and never by the next one. Lines that arrive with no request registered
// are dropped. At the end of the output every request still open (and every
// later one) gets nothing.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Base/OnceCompletion.h"
#include "Base/UniqueFd.h"

namespace tarnwick {

class HelperReplies {
 public:
  using Reply = OnceCompletion<std::optional<std::string>>;
  struct Ticket {
    std::uint64_t id = 0;
    Reply reply;
  };

  // Takes the descriptor; reading starts with start().
  explicit HelperReplies(UniqueFd output);
  ~HelperReplies();
  HelperReplies(const HelperReplies&) = delete;
  HelperReplies& operator=(const HelperReplies&) = delete;

  void start();
  // Registers the next request; its reply is the next line not yet claimed.
  Ticket expect();
  // Takes back a request whose command never reached the helper.
  void withdraw(const Ticket& ticket);

 private:
  void run();
  void deliver(std::optional<std::string> line);

  UniqueFd output_;
  UniqueFd wake_;  // eventfd that stops the reader
  std::thread reader_;
  std::mutex mutex_;
  std::deque<Ticket> waiting_;  // guarded by mutex_
  std::uint64_t nextID_ = 1;    // guarded by mutex_
  bool ended_ = false;          // guarded by mutex_
};

}  // namespace tarnwick
