#pragma once
// An in-memory connection for tests, alone (the test scripts what happens)
// or as one end of a pair (what one end sends, the other receives).
//
// Started, it reports the scripted start states (default: preparing, ready)
// on its queue. Sends are recorded with their context and batch; their
// completions run at once, or wait while completions are held until the
// test releases them. Receives are served from bytes that the peer sent or
// the test delivered. Cancel ends the peer's stream; force-cancel resets it.
// Thread-safe; every report runs as a task of the queue given to start().

#include <deque>
#include <mutex>
#include <utility>

#include "Platform/Transport/Connection.h"

namespace tarnwick {

class FakeConnection final : public Connection {
 public:
  struct SentItem {
    ByteBuffer content;
    SendContext context = SendContext::defaultMessage;
    int batch = 0;  // 0 outside a batch, else the batch's number (from 1)
  };

  FakeConnection() = default;
  ~FakeConnection() override = default;
  // Two connected ends sharing one (fake) TLS session.
  static std::pair<std::shared_ptr<FakeConnection>, std::shared_ptr<FakeConnection>> makePair();

  // ---- Script ----
  void setStartStates(std::vector<ConnectionState> states);
  // Sets the state now and reports it.
  void report(ConnectionState state);
  // The suite of the fake TLS session (nothing: no TLS) and the secret from
  // which its exporter derives keying material.
  void setTls(std::optional<std::uint16_t> suite, std::uint64_t secret = 1);
  void setRemoteEndpoint(std::optional<NetworkEndpoint> endpoint);
  void holdCompletions(bool hold);
  // Completes the held send completions in order, with `error`.
  void releaseCompletions(std::optional<TransportError> error = std::nullopt);
  std::size_t heldCompletionCount() const;
  // Bytes, the end of the stream or an error arriving for receive().
  void deliver(ByteBuffer bytes);
  void deliverEnd();
  void deliverError(TransportError error);

  // ---- Observations ----
  std::vector<SentItem> sent() const;
  std::vector<std::uint8_t> sentBytes() const;
  bool wasStarted() const;
  int cancelCount() const;
  int forceCancelCount() const;
  std::size_t pendingReceiveCount() const;

  // ---- Connection ----
  void setStateHandler(StateHandler handler) override;
  void start(SerialQueue& queue) override;
  ConnectionState state() const override;
  void send(ByteBuffer content, SendContext context, SendCompletion completion) override;
  void batch(UniqueFunction<void()> sends) override;
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
  void cancel() override;
  void forceCancel() override;
  std::optional<std::uint16_t> negotiatedCipherSuite() const override;
  std::optional<std::vector<std::uint8_t>> exportKeyingMaterial(std::string_view label,
                                                                std::size_t length) const override;
  std::optional<NetworkEndpoint> remoteEndpoint() const override;

 private:
  struct PendingReceive {
    std::size_t minimum, maximum;
    ReceiveCompletion completion;
  };
  using Task = UniqueFunction<void()>;

  void post(Task task);                        // onto the queue, outside the lock
  void serveReceives(std::vector<Task>& out);  // with mutex_ held
  void setState(ConnectionState state, std::vector<Task>& out);
  void flush(std::vector<Task>& tasks);
  void endStream(bool reset);

  mutable std::recursive_mutex mutex_;
  std::shared_ptr<QueueAnchor> anchor_;
  std::shared_ptr<StateHandler> handler_;
  std::vector<ConnectionState> startStates_{ConnectionState::preparing(), ConnectionState::ready()};
  ConnectionState state_;
  bool started_ = false;
  bool wasReady_ = false;  // the TLS metadata exists once ready was reached
  std::optional<std::uint16_t> suite_;
  std::uint64_t secret_ = 1;
  std::optional<NetworkEndpoint> remote_;
  std::weak_ptr<FakeConnection> peer_;
  bool hold_ = false;
  std::deque<SendCompletion> held_;
  std::vector<SentItem> sent_;
  int batchDepth_ = 0;
  int batchCount_ = 0;
  std::deque<std::uint8_t> inbound_;
  bool inboundEnded_ = false;
  std::optional<TransportError> inboundError_;
  std::deque<PendingReceive> receives_;
  int cancels_ = 0;
  int forceCancels_ = 0;
};

}  // namespace tarnwick
