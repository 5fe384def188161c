#pragma once
// Which accepted connections may wait for their handshake, so that no one
// peer can take every place before it authenticates. At most `perSource`
// connections from one source (an IPv4 address, an IPv6 /64) and `total` in
// all are short of a finished handshake; a newcomer over its source's limit
// is refused, and one that finds every place taken displaces the oldest
// connection that has sent nothing yet (a device's client speaks at once;
// a place-holder never does), and is refused only when all have spoken.
// Refusals and displacements are counted and summarised in one log line at
// most once per `summaryInterval`.
//
// Pure bookkeeping: the listener asks whether a connection has sent
// anything, closes what is dropped, and gives the time (its queue's clock).
// Not thread-safe; its owner serialises the calls.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Base/Clock.h"

namespace tarnwick {

class HandshakeAdmission {
 public:
  using Ticket = std::uint64_t;

  struct Limits {
    std::size_t total = 64;
    std::size_t perSource = 8;
    Duration summaryInterval = std::chrono::minutes(1);
  };

  struct Decision {
    std::optional<Ticket> admitted;  // none: the newcomer is refused
    std::optional<Ticket> dropped;   // a connection to close for it
  };

  explicit HandshakeAdmission(Limits limits) : limits_(limits) {}

  // A newly accepted connection from `source`. `hasSentNothing` is asked
  // about admitted connections, oldest first, only when every place is taken.
  Decision admit(const std::string& source, const std::function<bool(Ticket)>& hasSentNothing);
  // The connection finished its handshake or closed; unknown tickets are ignored.
  void release(Ticket ticket);

  std::size_t handshaking() const { return sources_.size(); }
  std::size_t handshaking(const std::string& source) const;
  const Limits& limits() const { return limits_; }

  // The line that reports what was refused and dropped since the last one,
  // when there is any and the interval has passed since the last line (the
  // first comes at once); it then starts counting anew.
  std::optional<std::string> summary(TimePoint now);
  // When summary() will next give a line; none while nothing is counted.
  std::optional<TimePoint> summaryDue() const;

 private:
  const Limits limits_;
  Ticket next_ = 1;
  std::map<Ticket, std::string> sources_;      // handshaking, oldest first
  std::map<std::string, std::size_t> counts_;  // handshaking per source
  // Since the last line.
  std::map<std::string, std::uint64_t> refusedOverSource_;
  std::uint64_t refusedFull_ = 0;
  std::uint64_t dropped_ = 0;
  std::optional<TimePoint> lastSummary_;
};

}  // namespace tarnwick
