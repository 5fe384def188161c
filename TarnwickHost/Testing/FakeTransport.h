#pragma once
// A transport for the host's tests: listeners that the test drives (their
// states and incoming connections) and creation failures it scripts. Every
// report runs as a task of the queue the listener was started on.

#include <memory>
#include <mutex>
#include <vector>

#include "Base/Error.h"
#include "Platform/Transport/Transport.h"

namespace tarnwick::testing {

class FakeListener final : public Listener {
 public:
  explicit FakeListener(TransportParameters parameters, std::uint16_t port)
      : parameters(std::move(parameters)), port_(port) {
    if (this->parameters.tls) keys_ = this->parameters.tls->preSharedKeys;
  }

  void setStateHandler(StateHandler handler) override {
    std::lock_guard guard(mutex_);
    stateHandler_ = std::make_shared<StateHandler>(std::move(handler));
  }
  void setNewConnectionHandler(ConnectionHandler handler) override {
    std::lock_guard guard(mutex_);
    connectionHandler_ = std::make_shared<ConnectionHandler>(std::move(handler));
  }
  void start(SerialQueue& queue) override {
    std::lock_guard guard(mutex_);
    anchor_ = queue.anchor();
    started_ = true;
  }
  // Reports cancelled (once), like a real listener, even after its owner let go.
  void cancel() override {
    std::lock_guard guard(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    if (anchor_) postLocked(ListenerState{ListenerState::Kind::cancelled, {}});
  }
  void setKeys(std::vector<PreSharedKey> keys) override {
    std::lock_guard guard(mutex_);
    keys_ = std::move(keys);
    ++keyChanges_;
  }
  std::uint16_t port() const override { return port_; }

  // The keys it holds now: those it was made with, or the last set given.
  std::vector<PreSharedKey> keys() const {
    std::lock_guard guard(mutex_);
    return keys_;
  }
  int keyChanges() const {
    std::lock_guard guard(mutex_);
    return keyChanges_;
  }

  void report(ListenerState state) {
    std::lock_guard guard(mutex_);
    postLocked(std::move(state));
  }
  // Needs a started listener. With no handler set, the task drops its reference to the connection.
  void deliver(std::shared_ptr<Connection> connection) {
    std::lock_guard guard(mutex_);
    anchor_->post([handler = connectionHandler_, connection = std::move(connection)]() mutable {
      if (handler && *handler) (*handler)(std::move(connection));
    });
  }
  bool isStarted() const {
    std::lock_guard guard(mutex_);
    return started_;
  }
  bool isCancelled() const {
    std::lock_guard guard(mutex_);
    return cancelled_;
  }

  const TransportParameters parameters;

 private:
  // The caller holds mutex_. Posting rather than calling lets the handler run without that lock,
  // so it may call back into the listener.
  void postLocked(ListenerState state) {
    anchor_->post([handler = stateHandler_, state = std::move(state)] {
      if (handler && *handler) (*handler)(state);
    });
  }

  const std::uint16_t port_;
  mutable std::mutex mutex_;
  std::shared_ptr<StateHandler> stateHandler_;            // guarded by mutex_
  std::shared_ptr<ConnectionHandler> connectionHandler_;  // guarded by mutex_
  std::shared_ptr<QueueAnchor> anchor_;                   // guarded by mutex_
  std::vector<PreSharedKey> keys_;                        // guarded by mutex_
  int keyChanges_ = 0;                                    // guarded by mutex_
  bool started_ = false;
  bool cancelled_ = false;
};

class FakeTransport final : public Transport {
 public:
  std::shared_ptr<Connection> makeConnection(const NetworkEndpoint&, const TransportParameters&) override {
    raise(TransportError::other("test: no outgoing connections"));
  }
  std::shared_ptr<Listener> makeListener(const TransportParameters& parameters, std::uint16_t port,
                                         std::optional<NetworkEndpoint::Host>) override {
    std::lock_guard guard(mutex_);
    // Failed attempts count as well. After failCreations(2, e), two calls raise e and the third
    // succeeds: creations() is then 3 and listeners() holds one entry.
    ++creations_;
    if (failingCreations_ > 0) {
      --failingCreations_;
      raise(creationError_);
    }
    auto listener = std::make_shared<FakeListener>(parameters, port);
    // This reference keeps a listener alive after its owner lets go, so a test can still check
    // that it was cancelled.
    listeners_.push_back(listener);
    return listener;
  }

  // The next `count` creations throw `error`.
  void failCreations(int count, TransportError error) {
    std::lock_guard guard(mutex_);
    // Replaces any failures still outstanding rather than adding to them.
    failingCreations_ = count;
    creationError_ = std::move(error);
  }
  int creations() const {
    std::lock_guard guard(mutex_);
    return creations_;
  }
  // Every listener made, oldest first.
  std::vector<std::shared_ptr<FakeListener>> listeners() const {
    std::lock_guard guard(mutex_);
    return listeners_;
  }
  // Null before the first successful creation; a cancelled listener is still returned.
  std::shared_ptr<FakeListener> latest() const {
    std::lock_guard guard(mutex_);
    return listeners_.empty() ? nullptr : listeners_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeListener>> listeners_;
  int failingCreations_ = 0;
  int creations_ = 0;
  TransportError creationError_ = TransportError::other("");
};

}  // namespace tarnwick::testing
