#pragma once
// A TCP listener on an Asio acceptor. It binds at creation (so the port is
// known, and a port in use fails creation with EADDRINUSE), never with
// SO_REUSEPORT: two listeners cannot share the port. SO_REUSEADDR is set
// when the parameters allow local endpoint reuse, so a successor binds at
// once while old connections of the port are still closing. cancel()
// closes the socket before it returns.
//
// Accepted connections on an interface of a prohibited kind are closed
// unseen; the others reach the new-connection handler in their setup state.
// At most `maxHandshaking` accepted connections may be short of a finished
// handshake at once; beyond that, the newest is closed unseen (and logged
// once until one is admitted again), so sockets that never authenticate
// cannot exhaust memory. The handshake time limit frees their places.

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

  // `log` receives the listener's own lines (from a transport thread).
  SocketListener(asio::io_context& context, const NetworkInterfaces& interfaces, TransportParameters parameters,
                 std::uint16_t port, std::optional<NetworkEndpoint::Host> localAddress, LogLine log);
  ~SocketListener() override;

  void setStateHandler(StateHandler handler) override;
  void setNewConnectionHandler(ConnectionHandler handler) override;
  void start(SerialQueue& queue) override;
  void cancel() override;
  std::uint16_t port() const override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tarnwick
