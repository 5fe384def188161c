/*
 * Owns the io_context and the threads that run it, and makes the connections and listeners that
 * live on them. A work guard keeps the threads running while nothing is pending, and the
 * destructor ends them.
 */
#include "Platform/Transport/Linux/SocketTransport.h"

#include <pthread.h>

#include <cstdio>

#include "Platform/Transport/Linux/SocketConnection.h"
#include "Platform/Transport/Linux/SocketListener.h"

namespace tarnwick {

SocketTransport::SocketTransport(const NetworkInterfaces& interfaces, int threads)
    : interfaces_(interfaces), work_(asio::make_work_guard(context_)) {
  // At least one thread is started, even for a count of 0, because nothing on the context would
  // progress without one.
  for (int i = 0; i < std::max(1, threads); ++i) {
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "transport");
      context_.run();
    });
  }
}

SocketTransport::SocketTransport(const NetworkInterfaces& interfaces, ServiceResolver& services, int threads)
    : SocketTransport(interfaces, threads) {
  // The threads already run by now, but no connection can be made before the constructor returns,
  // so none misses the resolver.
  services_ = &services;
}

SocketTransport::~SocketTransport() {
  work_.reset();
  // Stopping leaves queued handlers unrun. A listener cancelled after this would wait forever for
  // its close, which is why listeners must go first.
  context_.stop();
  for (auto& thread : threads_) thread.join();
}

std::shared_ptr<Connection> SocketTransport::makeConnection(const NetworkEndpoint& endpoint,
                                                            const TransportParameters& parameters) {
  std::shared_ptr<TlsContext> tls;
  if (parameters.tls) tls = std::make_shared<TlsContext>(*parameters.tls, TlsContext::Role::client);
  return std::make_shared<SocketConnection>(context_, interfaces_, endpoint, parameters, std::move(tls), services_);
}

std::shared_ptr<Listener> SocketTransport::makeListener(const TransportParameters& parameters, std::uint16_t port,
                                                        std::optional<NetworkEndpoint::Host> localAddress) {
  SocketListener::LogLine log = log_;
  // The function is copied into the listener, so a later setLog doesn't reach listeners that
  // exist.
  if (!log)
    log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
  return std::make_shared<SocketListener>(context_, interfaces_, parameters, port, std::move(localAddress),
                                          std::move(log));
}

}  // namespace tarnwick
