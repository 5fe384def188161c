#pragma once
// The Linux transport: sockets and OpenSSL on an io_context run by a few
// threads of its own. Every connection and listener made here must be
// released before the transport. Connections to an advertised service
// resolve it through the given DNS-SD resolver (which must outlive the
// transport); without one they report waiting.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>
#include <vector>

#include "Platform/Discovery/ServiceResolver.h"
#include "Platform/Network/NetworkInterfaces.h"
#include "Platform/Transport/Linux/SocketListener.h"
#include "Platform/Transport/Transport.h"

namespace tarnwick {

class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(const NetworkInterfaces& interfaces, int threads = 2);
  SocketTransport(const NetworkInterfaces& interfaces, ServiceResolver& services, int threads = 2);
  ~SocketTransport() override;

  // Where listeners made afterwards write their lines (standard error until set).
  void setLog(SocketListener::LogLine log) { log_ = std::move(log); }

  std::shared_ptr<Connection> makeConnection(const NetworkEndpoint& endpoint,
                                             const TransportParameters& parameters) override;
  std::shared_ptr<Listener> makeListener(const TransportParameters& parameters, std::uint16_t port,
                                         std::optional<NetworkEndpoint::Host> localAddress = {}) override;

 private:
  const NetworkInterfaces& interfaces_;
  ServiceResolver* services_ = nullptr;
  SocketListener::LogLine log_;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick
