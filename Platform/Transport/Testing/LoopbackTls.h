#pragma once
// Test support: a TLS listener on 127.0.0.1 (a free port, read back) and
// connections to it, with parameter sets like the session's own (TLS 1.2,
// suite 0xCCAC, the given pre-shared keys), and silent plain sockets.
// Header-only; tests only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/ThreadQueue.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Transport/Linux/SocketTransport.h"

namespace tarnwick::testing {

inline SymmetricKey keyOf(std::uint8_t fill) { return SymmetricKey(std::vector<std::uint8_t>(32, fill)); }

inline TransportParameters tlsParameters(std::vector<PreSharedKey> keys) {
  TransportParameters p;
  p.tcp.noDelay = true;
  p.tcp.connectionTimeoutSeconds = 10;
  p.tcp.keepAlive = true;
  p.tcp.keepAliveIdleSeconds = 2;
  p.tcp.keepAliveIntervalSeconds = 1;
  p.tcp.keepAliveCount = 2;
  TlsOptions tls;
  tls.cipherSuites = {TlsCipherSuite::ecdhePskWithChaCha20Poly1305Sha256};
  tls.preSharedKeys = std::move(keys);
  p.tls = std::move(tls);
  return p;
}

// Waits for a value set from another thread. The waiter may return and
// destroy this object while set() is still finishing, so the call keeps the
// state alive itself.
template <typename T>
class Awaited {
 public:
  void set(T value) {
    const auto state = state_;
    std::lock_guard lock(state->mutex);
    if (!state->done) state->promise.set_value(std::move(value));
    state->done = true;
  }
  // Fails the test's expectations with a default value after `limit`.
  std::optional<T> get(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (state_->future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return state_->future.get();
  }

 private:
  struct State {
    std::mutex mutex;
    bool done = false;
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Records a connection's states and signals the first one of a kind. The
// record outlives the log, so late reports of a dropped connection land
// harmlessly.
class StateLog {
 public:
  void attach(Connection& connection) {
    connection.setStateHandler([shared = shared_](const ConnectionState& s) {
      std::lock_guard lock(shared->mutex);
      shared->states.push_back(s);
      shared->condition.notify_all();
    });
  }
  // The first state that is ready, waiting, failed or cancelled.
  std::optional<ConnectionState> outcome(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::optional<ConnectionState> found;
    waitUntil(limit, [&](const ConnectionState& s) {
      if (s.kind == ConnectionState::Kind::setup || s.kind == ConnectionState::Kind::preparing) return false;
      found = s;
      return true;
    });
    return found;
  }
  bool waitFor(ConnectionState::Kind kind, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return waitUntil(limit, [&](const ConnectionState& s) { return s.kind == kind; });
  }

 private:
  template <typename Match>
  bool waitUntil(std::chrono::milliseconds limit, Match match) {
    std::unique_lock lock(shared_->mutex);
    return shared_->condition.wait_for(
        lock, limit, [&] { return std::any_of(shared_->states.begin(), shared_->states.end(), match); });
  }
  struct Shared {
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<ConnectionState> states;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A listener on 127.0.0.1 that collects the connections it accepts.
class LoopbackListener {
 public:
  LoopbackListener(Transport& transport, SerialQueue& queue, TransportParameters parameters)
      : listener_(transport.makeListener(parameters, 0, NetworkEndpoint::IPv4{{127, 0, 0, 1}})) {
    listener_->setNewConnectionHandler([this](std::shared_ptr<Connection> c) {
      std::lock_guard lock(mutex_);
      accepted_.push_back(std::move(c));
      condition_.notify_all();
    });
    listener_->start(queue);
  }
  std::uint16_t port() const { return listener_->port(); }
  NetworkEndpoint endpoint() const { return NetworkEndpoint::host("127.0.0.1", port()); }
  Listener& listener() { return *listener_; }
  // The next accepted connection (in order of arrival).
  std::shared_ptr<Connection> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!condition_.wait_for(lock, limit, [&] { return taken_ < accepted_.size(); })) return nullptr;
    return accepted_[taken_++];
  }

 private:
  std::shared_ptr<Listener> listener_;
  std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<std::shared_ptr<Connection>> accepted_;
  std::size_t taken_ = 0;
};

// Receives exactly `n` bytes, or reports what came instead.
inline ReceivedData receiveExactly(Connection& connection, std::size_t n,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto done = std::make_shared<Awaited<ReceivedData>>();
  connection.receive(n, n, [done](ReceivedData r) { done->set(std::move(r)); });
  auto result = done->get(limit);
  if (!result) return ReceivedData{{}, false, TransportError::other("test: receive timed out")};
  return *result;
}

// A plain TCP connection from `source` (any loopback address) to
// 127.0.0.1:port that never says anything; -1 when it cannot connect.
inline int silentSocket(std::uint16_t port, std::array<std::uint8_t, 4> source = {127, 0, 0, 1}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  std::memcpy(&from.sin_addr, source.data(), 4);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer closes `fd` within `limit`.
inline bool closedByPeer(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

}  // namespace tarnwick::testing
