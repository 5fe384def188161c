#pragma once
// Makes connections and listeners from a parameter set. The composition
// root picks the backend (Linux/SocketTransport); tests may use the fakes.

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Transport/Connection.h"
#include "Platform/Transport/Listener.h"
#include "Platform/Transport/TransportParameters.h"

namespace tarnwick {

class Transport {
 public:
  virtual ~Transport() = default;

  // An outgoing connection to `endpoint`, in its setup state. Throws
  // Failure<TransportError> when the parameters cannot be honoured.
  virtual std::shared_ptr<Connection> makeConnection(const NetworkEndpoint& endpoint,
                                                     const TransportParameters& parameters) = 0;
  // A listener bound to `port` (0: any free port) on every local address,
  // or on `localAddress` alone. Throws Failure<TransportError> when it
  // cannot be created or bound (for example EADDRINUSE).
  virtual std::shared_ptr<Listener> makeListener(const TransportParameters& parameters, std::uint16_t port,
                                                 std::optional<NetworkEndpoint::Host> localAddress = {}) = 0;
};

}  // namespace tarnwick
