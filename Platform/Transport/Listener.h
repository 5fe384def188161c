#pragma once
// A listening endpoint that hands each new connection (in its setup state,
// not started) to a handler. State and new-connection reports arrive as
// tasks of the queue given to start(). Cancelling closes the listening
// socket at once, so a successor can bind the same port straight away.
// Its pre-shared keys can be replaced while it runs, keeping the socket.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Base/SerialQueue.h"
#include "Base/UniqueFunction.h"
#include "Platform/Transport/Connection.h"
#include "Platform/Transport/TransportError.h"
#include "Platform/Transport/TransportParameters.h"

namespace tarnwick {

struct ListenerState {
  enum class Kind { setup, waiting, ready, failed, cancelled };
  Kind kind = Kind::setup;
  std::optional<TransportError> error;  // set for waiting and failed

  friend bool operator==(const ListenerState&, const ListenerState&) = default;
};

class Listener {
 public:
  using StateHandler = UniqueFunction<void(const ListenerState&)>;
  using ConnectionHandler = UniqueFunction<void(std::shared_ptr<Connection>)>;

  virtual ~Listener() = default;

  // Both handlers are installed before start; clearing the connection
  // handler (an empty one) makes later connections close unseen.
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
  virtual void start(SerialQueue& queue) = 0;
  virtual void cancel() = 0;

  // Replaces the pre-shared keys of its TLS options, from any thread, while
  // the socket stays bound: every handshake that looks its client's identity
  // up from now on uses the new set (connections accepted earlier included).
  // Nothing changes on a listener without TLS.
  virtual void setKeys(std::vector<PreSharedKey> keys) = 0;

  // The bound port (useful when created on port 0).
  virtual std::uint16_t port() const = 0;
};

}  // namespace tarnwick
