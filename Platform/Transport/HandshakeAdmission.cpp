/*
 * Decides which accepted connections may hold a place while their handshake runs. admit() and
 * release() keep two maps in step: one from ticket to source, one from source to the number of
 * tickets it holds. Refusals and displacements raise counters, which summary() turns into one line
 * and clears, at the times summaryDue() sets.
 */
#include "Platform/Transport/HandshakeAdmission.h"

#include <algorithm>
#include <vector>

namespace tarnwick {

HandshakeAdmission::Decision HandshakeAdmission::admit(const std::string& source,
                                                       const std::function<bool(Ticket)>& hasSentNothing) {
  Decision decision;
  // The source's own limit comes first, so a source at its limit displaces no one. With perSource
  // 3, its fourth newcomer is refused even while places are free.
  if (handshaking(source) >= limits_.perSource) {
    ++refusedOverSource_[source];
    return decision;
  }
  if (sources_.size() >= limits_.total) {
    const auto silent =
        std::find_if(sources_.begin(), sources_.end(), [&](const auto& entry) { return hasSentNothing(entry.first); });
    if (silent == sources_.end()) {
      ++refusedFull_;
      return decision;
    }
    // Noted before release(), which erases the entry that silent points to.
    decision.dropped = silent->first;
    release(silent->first);
    ++dropped_;
  }
  const Ticket ticket = next_++;
  sources_.emplace(ticket, source);
  ++counts_[source];
  decision.admitted = ticket;
  return decision;
}

void HandshakeAdmission::release(Ticket ticket) {
  const auto found = sources_.find(ticket);
  if (found == sources_.end()) return;
  const auto count = counts_.find(found->second);
  // admit() raises the count with each entry, so it is at least 1 here. Erasing it at 0 keeps only
  // sources that hold a place.
  if (--count->second == 0) counts_.erase(count);
  sources_.erase(found);
}

std::size_t HandshakeAdmission::handshaking(const std::string& source) const {
  const auto found = counts_.find(source);
  return found == counts_.end() ? 0 : found->second;
}

std::optional<TimePoint> HandshakeAdmission::summaryDue() const {
  if (refusedOverSource_.empty() && refusedFull_ == 0 && dropped_ == 0) return std::nullopt;
  return lastSummary_ ? *lastSummary_ + limits_.summaryInterval : TimePoint::min();
}

std::optional<std::string> HandshakeAdmission::summary(TimePoint now) {
  const auto due = summaryDue();
  if (!due || now < *due) return std::nullopt;
  std::vector<std::string> parts;
  if (!refusedOverSource_.empty()) {
    std::uint64_t refused = 0;
    auto most = refusedOverSource_.begin();
    for (auto it = refusedOverSource_.begin(); it != refusedOverSource_.end(); ++it) {
      refused += it->second;
      // Strictly greater, so among equal counts the first in map order is named. Refusals of 1 and
      // 2 give 3 in total and name the source with 2.
      if (it->second > most->second) most = it;
    }
    parts.push_back("refused " + std::to_string(refused) + " from addresses with " + std::to_string(limits_.perSource) +
                    " waiting already (" + std::to_string(most->second) + " from " + most->first + ")");
  }
  if (refusedFull_ > 0) {
    parts.push_back("refused " + std::to_string(refusedFull_) + " with " + std::to_string(limits_.total) +
                    " waiting that had all sent something");
  }
  if (dropped_ > 0) parts.push_back("closed " + std::to_string(dropped_) + " that had sent nothing, for newer ones");
  std::string line = "Connections waiting for their handshake: ";
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? "; " : "") + parts[i];
  refusedOverSource_.clear();
  refusedFull_ = 0;
  dropped_ = 0;
  lastSummary_ = now;
  return line;
}

}  // namespace tarnwick
