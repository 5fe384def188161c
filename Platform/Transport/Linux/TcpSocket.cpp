/*
 * Carries out the plain socket work below TLS: reading what has arrived, ending a connection
 * gently or by reset, setting options, and translating between Asio's addresses and
 * NetworkEndpoint. prepare() makes the socket non-blocking, which readArrived() relies on when
 * nothing has arrived. Failures while setting options or closing are dropped, while readArrived()
 * hands its error to the caller.
 */
#include "Platform/Transport/Linux/TcpSocket.h"

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace tarnwick {

std::optional<NetworkEndpoint> TcpSocket::remoteEndpoint() const {
  std::error_code ec;
  auto endpoint = socket_.remote_endpoint(ec);
  if (ec) return std::nullopt;
  return endpointOf(endpoint);
}

void TcpSocket::prepare(const TcpOptions& options) {
  applySocketOptions(socket_, options);
  std::error_code ignored;
  socket_.non_blocking(true, ignored);
}

// Reads at most `limit` bytes, which must be at least 1 for the clamp to be valid. With a limit of
// 4096, 5000 arrived bytes give a read of 4096 and 0 give a read of 1. On a quiet but open
// non-blocking socket that one-byte read returns "would block" instead of waiting.
std::size_t TcpSocket::readArrived(InboundBuffer& into, std::size_t limit, std::error_code& ec) {
  const std::size_t arrived = socket_.available(ec);
  if (ec) return 0;
  // With nothing to read, the read reports the end of the stream or the error.
  const std::size_t size = std::clamp<std::size_t>(arrived, 1, limit);
  return socket_.read_some(asio::buffer(into.room(size), size), ec);
}

void TcpSocket::shutdownSending() {
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void TcpSocket::close() {
  std::error_code ignored;
  socket_.close(ignored);
}

void TcpSocket::reset() {
  std::error_code ignored;
  // A linger time of zero makes the close discard unsent data and send a reset, so it must be set
  // before close().
  if (socket_.is_open()) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  close();
}

asio::ip::tcp::endpoint socketAddressOf(const NetworkEndpoint::HostPort& hostPort) {
  if (const auto* v4 = std::get_if<NetworkEndpoint::IPv4>(&hostPort.host)) {
    return {asio::ip::address_v4(v4->bytes), hostPort.port};
  }
  const auto& v6 = std::get<NetworkEndpoint::IPv6>(hostPort.host);
  // An interface name the system doesn't know also gives 0, the same as no scope.
  const unsigned scope = v6.interfaceName.empty() ? 0 : if_nametoindex(v6.interfaceName.c_str());
  return {asio::ip::address_v6(v6.bytes, scope), hostPort.port};
}

NetworkEndpoint endpointOf(const asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4())
    return NetworkEndpoint::HostPort{NetworkEndpoint::IPv4{address.to_v4().to_bytes()}, endpoint.port()};
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return NetworkEndpoint::HostPort{
        NetworkEndpoint::IPv4{asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes()}, endpoint.port()};
  }
  std::string scope;
  if (v6.scope_id() != 0) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(v6.scope_id(), name)) scope = name;
  }
  return NetworkEndpoint::HostPort{NetworkEndpoint::IPv6{v6.to_bytes(), std::move(scope)}, endpoint.port()};
}

void applySocketOptions(asio::ip::tcp::socket& socket, const TcpOptions& options) {
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(options.noDelay), ignored);
  const int fd = socket.native_handle();
  auto set = [fd](int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); };
  if (options.keepAlive) {
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    // Values of zero or less leave the system's default in force.
    if (options.keepAliveIdleSeconds > 0) set(IPPROTO_TCP, TCP_KEEPIDLE, options.keepAliveIdleSeconds);
    if (options.keepAliveIntervalSeconds > 0) set(IPPROTO_TCP, TCP_KEEPINTVL, options.keepAliveIntervalSeconds);
    if (options.keepAliveCount > 0) set(IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveCount);
    // Keep-alive only probes an idle connection; the user timeout gives
    // unacknowledged data the same limit.
    const int limit = options.keepAliveIdleSeconds + options.keepAliveIntervalSeconds * options.keepAliveCount;
    // The option takes milliseconds: 10 s idle plus 3 probes 5 s apart gives 25 s, set as 25000.
    if (limit > 0) set(IPPROTO_TCP, TCP_USER_TIMEOUT, limit * 1000);
  }
  set(IPPROTO_TCP, TCP_NOTSENT_LOWAT, TcpSocket::notSentLowWater);
}

bool usesProhibitedInterface(const asio::ip::tcp::socket& socket, const TransportParameters& parameters,
                             const NetworkInterfaces& interfaces) {
  if (parameters.prohibitedInterfaceKinds.empty()) return false;
  std::error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (ec) return false;
  std::vector<std::uint8_t> bytes;
  const NetworkEndpoint endpoint = endpointOf(local);
  const auto& host = endpoint.hostPort()->host;
  if (const auto* v4 = std::get_if<NetworkEndpoint::IPv4>(&host)) {
    bytes.assign(v4->bytes.begin(), v4->bytes.end());
  } else {
    const auto& v6 = std::get<NetworkEndpoint::IPv6>(host);
    bytes.assign(v6.bytes.begin(), v6.bytes.end());
  }
  // The first entry with the same address bytes decides. An address found in no entry counts as
  // not prohibited.
  for (const auto& entry : interfaces.addresses()) {
    if (entry.address != bytes) continue;
    const auto& prohibited = parameters.prohibitedInterfaceKinds;
    return std::find(prohibited.begin(), prohibited.end(), entry.kind) != prohibited.end();
  }
  return false;
}

}  // namespace tarnwick
