#pragma once
// A TCP listener on an Asio acceptor. It binds at creation (so the port is
// known, and a port in use fails creation with EADDRINUSE), never with
// SO_REUSEPORT: two listeners cannot share the port. SO_REUSEADDR is set
// when the parameters allow local endpoint reuse, so a successor binds at
// once while old connections of the port are still closing. cancel()
// closes the socket before it returns; setKeys() replaces the keys of the
// TLS context that it shares with its connections, so a key set changes
// without a moment in which the port is closed.
//
// Accepted connections on an interface of a prohibited kind are closed
// unseen; the others reach the new-connection handler in their setup state.
// At most `maxHandshaking` accepted connections may be short of a finished
// handshake at once, `maxHandshakingPerSource` of them from one source
// (HandshakeAdmission): a newcomer over its source's share is closed unseen,
// and one that finds every place taken displaces the oldest connection that
// has sent nothing, so neither a flood of silent sockets nor memory can keep
// devices out. The handshake time limit frees the places of the others.
// Refusals and displacements go to `log` in one summary line at most once a
// minute of the start queue's clock.

#include <asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "Platform/Network/NetworkInterfaces.h"
#include "Platform/Transport/Linux/TlsContext.h"
#include "Platform/Transport/Listener.h"
#include "Platform/Transport/TransportParameters.h"

namespace tarnwick {

class SocketListener final : public Listener {
 public:
  using LogLine = std::function<void(std::string_view)>;

  // A host serves a handful of devices; 64 leaves room for many of them
  // reconnecting at once while holding only a few megabytes for strangers.
  static constexpr std::size_t maxHandshaking = 64;
  // A device needs one or two at a time; a few more allow for its retries.
  static constexpr std::size_t maxHandshakingPerSource = 8;

  // `log` receives the listener's own lines (on the start queue).
  SocketListener(asio::io_context& context, const NetworkInterfaces& interfaces, TransportParameters parameters,
                 std::uint16_t port, std::optional<NetworkEndpoint::Host> localAddress, LogLine log);
  ~SocketListener() override;

  void setStateHandler(StateHandler handler) override;
  void setNewConnectionHandler(ConnectionHandler handler) override;
  void start(SerialQueue& queue) override;
  void cancel() override;
  void setKeys(std::vector<PreSharedKey> keys) override;
  std::uint16_t port() const override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tarnwick
