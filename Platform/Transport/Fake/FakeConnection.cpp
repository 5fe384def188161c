/*
 * Simulates a connection in memory. Operations change the state under the mutex and collect the
 * resulting callbacks as tasks, which flush posts to the queue after the locked block. Bytes from
 * a peer's send or from a test's deliver go into one inbound buffer, and serveReceives matches
 * them against the waiting receives in order. Calls into the peer are made after this end's own
 * locked block, so that outside a batch two ends acting on each other don't hold both locks.
 */
#include "Platform/Transport/Fake/FakeConnection.h"

namespace tarnwick {

std::pair<std::shared_ptr<FakeConnection>, std::shared_ptr<FakeConnection>> FakeConnection::makePair() {
  auto a = std::make_shared<FakeConnection>();
  auto b = std::make_shared<FakeConnection>();
  // Each end refers to the other weakly, so the caller owns both and dropping one leaves the other
  // without a peer.
  a->peer_ = b;
  b->peer_ = a;
  constexpr std::uint16_t chaCha20Poly1305 = 0xCCAC;
  // The same secret on both ends makes their exported keying material equal.
  a->setTls(chaCha20Poly1305, 0x5EED);
  b->setTls(chaCha20Poly1305, 0x5EED);
  a->setRemoteEndpoint(NetworkEndpoint::host("127.0.0.1", 50001));
  b->setRemoteEndpoint(NetworkEndpoint::host("127.0.0.1", 50002));
  return {a, b};
}

// The lock covers just the copy of the anchor. Before start there is no anchor, and the task runs
// at once on the calling thread.
void FakeConnection::post(Task task) {
  std::shared_ptr<QueueAnchor> anchor;
  {
    std::lock_guard lock(mutex_);
    anchor = anchor_;
  }
  if (anchor) {
    anchor->post(std::move(task));
  } else {
    task();
  }
}

void FakeConnection::flush(std::vector<Task>& tasks) {
  for (auto& task : tasks) post(std::move(task));
  tasks.clear();
}

// Call with the mutex held. The state changes now, while the report waits in `out`, so state() can
// be ahead of what the handler has seen.
void FakeConnection::setState(ConnectionState state, std::vector<Task>& out) {
  state_ = state;
  if (state.kind == ConnectionState::Kind::ready) wasReady_ = true;
  // The task shares ownership of the handler, so replacing it does not affect reports already
  // collected.
  if (auto handler = handler_) out.push_back([handler, state] { (*handler)(state); });
  if (state.isFailedOrCancelled()) {
    // Waiting receives end with the state's own error, or with ECANCELED if it has none, as for
    // cancelled.
    const TransportError error = state.error.value_or(TransportError::posix(ECANCELED));
    for (auto& r : receives_) {
      out.push_back([c = std::move(r.completion), error]() mutable { c(ReceivedData{{}, false, error}); });
    }
    receives_.clear();
  }
}

// Serves receives strictly in call order: a first one that still lacks bytes holds back those
// behind it. For example, with 10 bytes buffered and the stream ended, receive(4, 8) gets 8 bytes
// without the end mark; the next one gets the remaining 2 with it, although 2 is below its
// minimum.
void FakeConnection::serveReceives(std::vector<Task>& out) {
  while (!receives_.empty()) {
    auto& r = receives_.front();
    if (inbound_.size() < r.minimum && !inboundEnded_ && !inboundError_) return;
    ReceivedData result;
    // Buffered bytes that meet the minimum are handed out before an error is reported.
    if (inbound_.size() >= r.minimum || inboundEnded_) {
      const std::size_t n = std::min(inbound_.size(), r.maximum);
      std::vector<std::uint8_t> bytes(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
      inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
      result.data = ByteBuffer(std::move(bytes));
      result.endOfStream = inboundEnded_ && inbound_.empty();
    } else {
      // The error stays set, so later receives that can't be filled get it too.
      result.error = inboundError_;
    }
    out.push_back([c = std::move(r.completion), result = std::move(result)]() mutable { c(std::move(result)); });
    receives_.pop_front();
  }
}

void FakeConnection::setStartStates(std::vector<ConnectionState> states) {
  std::lock_guard lock(mutex_);
  startStates_ = std::move(states);
}

void FakeConnection::report(ConnectionState state) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    setState(std::move(state), tasks);
  }
  flush(tasks);
}

void FakeConnection::setTls(std::optional<std::uint16_t> suite, std::uint64_t secret) {
  std::lock_guard lock(mutex_);
  suite_ = suite;
  secret_ = secret;
}

void FakeConnection::setRemoteEndpoint(std::optional<NetworkEndpoint> endpoint) {
  std::lock_guard lock(mutex_);
  remote_ = std::move(endpoint);
}

void FakeConnection::holdCompletions(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

void FakeConnection::releaseCompletions(std::optional<TransportError> error) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    // Moved into tasks first and run after the lock, so a completion may send again.
    for (auto& c : held_) tasks.push_back([c = std::move(c), error]() mutable { c(error); });
    held_.clear();
  }
  flush(tasks);
}

std::size_t FakeConnection::heldCompletionCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void FakeConnection::deliver(ByteBuffer bytes) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    serveReceives(tasks);
  }
  flush(tasks);
}

void FakeConnection::deliverEnd() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    inboundEnded_ = true;
    serveReceives(tasks);
  }
  flush(tasks);
}

void FakeConnection::deliverError(TransportError error) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    inboundError_ = std::move(error);
    serveReceives(tasks);
  }
  flush(tasks);
}

std::vector<FakeConnection::SentItem> FakeConnection::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<std::uint8_t> FakeConnection::sentBytes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> bytes;
  for (const auto& item : sent_) bytes.insert(bytes.end(), item.content.begin(), item.content.end());
  return bytes;
}

bool FakeConnection::wasStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int FakeConnection::cancelCount() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

int FakeConnection::forceCancelCount() const {
  std::lock_guard lock(mutex_);
  return forceCancels_;
}

std::size_t FakeConnection::pendingReceiveCount() const {
  std::lock_guard lock(mutex_);
  return receives_.size();
}

void FakeConnection::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::make_shared<StateHandler>(std::move(handler));
}

void FakeConnection::start(SerialQueue& queue) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    // A second start is ignored, so the queue and the scripted states apply once.
    if (started_) return;
    started_ = true;
    anchor_ = queue.anchor();
    // All scripted states are applied here. With the default script, state() is already ready when
    // start returns, though both reports may still be queued.
    for (auto& state : startStates_) setState(state, tasks);
  }
  flush(tasks);
}

ConnectionState FakeConnection::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Records the content even when the connection has failed or been cancelled; in that case the peer
// gets nothing and the completion gets ECANCELED. Sending before start works, as the state is then
// setup.
void FakeConnection::send(ByteBuffer content, SendContext context, SendCompletion completion) {
  std::vector<Task> tasks;
  std::shared_ptr<FakeConnection> peer;
  std::optional<TransportError> error;
  {
    std::lock_guard lock(mutex_);
    sent_.push_back({content, context, batchDepth_ > 0 ? batchCount_ : 0});
    if (state_.isFailedOrCancelled()) error = TransportError::posix(ECANCELED);
    if (completion) {
      // Holding applies to successful sends; a failed one completes without waiting for
      // releaseCompletions.
      if (hold_ && !error) {
        held_.push_back(std::move(completion));
      } else {
        tasks.push_back([c = std::move(completion), error]() mutable { c(error); });
      }
    }
    if (!error) peer = peer_.lock();
  }
  if (peer) {
    peer->deliver(content);
    // After the content, so the peer reads the data before the end mark.
    if (context == SendContext::finalMessage) peer->deliverEnd();
  }
  flush(tasks);
}

// Holds the mutex throughout, so sends from other threads wait; it is recursive because the sends
// inside lock it again. Nested batches share the outermost one's number.
void FakeConnection::batch(UniqueFunction<void()> sends) {
  std::lock_guard lock(mutex_);
  if (batchDepth_++ == 0) ++batchCount_;
  sends();
  --batchDepth_;
}

void FakeConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    if (state_.isFailedOrCancelled()) {
      const TransportError error = state_.error.value_or(TransportError::posix(ECANCELED));
      tasks.push_back([c = std::move(completion), error]() mutable { c(ReceivedData{{}, false, error}); });
    } else {
      // Raises a maximum below the minimum, so receive(8, 4) asks for exactly 8 bytes.
      receives_.push_back({minimum, std::max(minimum, maximum), std::move(completion)});
      serveReceives(tasks);
    }
  }
  flush(tasks);
}

void FakeConnection::endStream(bool reset) {
  std::shared_ptr<FakeConnection> peer;
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    // A repeated cancel is counted by the callers but reports nothing more and leaves the peer
    // alone.
    if (state_.kind == ConnectionState::Kind::cancelled) return;
    setState(ConnectionState::cancelled(), tasks);
    peer = peer_.lock();
  }
  flush(tasks);
  if (!peer) return;
  if (reset) {
    // The peer's receives can still take buffered bytes, then fail with ECONNRESET instead of
    // seeing an end mark.
    peer->deliverError(TransportError::posix(ECONNRESET));
  } else {
    peer->deliverEnd();
  }
}

void FakeConnection::cancel() {
  {
    std::lock_guard lock(mutex_);
    ++cancels_;
  }
  endStream(false);
}

void FakeConnection::forceCancel() {
  {
    std::lock_guard lock(mutex_);
    ++forceCancels_;
  }
  endStream(true);
}

std::optional<std::uint16_t> FakeConnection::negotiatedCipherSuite() const {
  std::lock_guard lock(mutex_);
  // `wasReady_` is not cleared again, so the metadata stays readable after a cancel.
  if (!wasReady_) return std::nullopt;
  return suite_;
}

std::optional<std::vector<std::uint8_t>> FakeConnection::exportKeyingMaterial(std::string_view label,
                                                                              std::size_t length) const {
  std::lock_guard lock(mutex_);
  if (!wasReady_ || !suite_) return std::nullopt;
  // Not cryptographic: the same label and session give the same bytes.
  std::uint64_t h = 1469598103934665603ull ^ secret_;
  // Folds the label in byte by byte, so the order of its characters matters.
  for (char c : label) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  std::vector<std::uint8_t> out(length);
  // The length does not enter the hash: a shorter export is a prefix of a longer one for the same
  // label.
  for (auto& byte : out) {
    h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    byte = static_cast<std::uint8_t>(h >> 56);
  }
  return out;
}

std::optional<NetworkEndpoint> FakeConnection::remoteEndpoint() const {
  std::lock_guard lock(mutex_);
  return remote_;
}

}  // namespace tarnwick
