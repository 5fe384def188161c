#pragma once
// The TCP side of one connection: its socket with the options a parameter
// set asks for, reads of what has arrived, and the ways it closes; with the
// address helpers connections and listeners share.
//
// Linux specifics that keep the connection's behaviour what callers expect:
// - TCP_NOTSENT_LOWAT keeps the kernel from queueing more than
//   `notSentLowWater` unsent bytes, so congestion stays visible to the
//   sender's own pending count instead of hiding in the socket buffer.
// - TCP_USER_TIMEOUT (keep-alive idle + interval x count) drops a vanished
//   peer while data is in flight, as keep-alive does while idle.

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <optional>
#include <system_error>

#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Network/NetworkInterfaces.h"
#include "Platform/Transport/Linux/BufferBio.h"
#include "Platform/Transport/TransportParameters.h"

namespace tarnwick {

class TcpSocket {
 public:
  // Kernel limit of unsent bytes per socket (TCP_NOTSENT_LOWAT).
  static constexpr int notSentLowWater = 128 * 1024;

  explicit TcpSocket(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  // For the asynchronous connect, wait and write, bound to the caller's strand.
  asio::ip::tcp::socket& get() { return socket_; }
  bool isOpen() const { return socket_.is_open(); }
  std::optional<NetworkEndpoint> remoteEndpoint() const;

  // Sets the options of `options`, and makes reads non-blocking: a read runs
  // once the socket is readable, and should it have nothing after all it
  // reports would_block instead of holding the strand.
  void prepare(const TcpOptions& options);
  // Reads what has arrived, 1 to `limit` bytes, into storage of that size
  // at the end of `into` (so a silent peer costs no read buffer). `ec` is
  // would_block or try_again when nothing had arrived after all, an end of
  // stream or an error otherwise.
  std::size_t readArrived(InboundBuffer& into, std::size_t limit, std::error_code& ec);

  void shutdownSending();
  void close();
  // Closes so that the peer sees a reset (SO_LINGER 0).
  void reset();

 private:
  asio::ip::tcp::socket socket_;
};

// The endpoint of a socket address; IPv4-mapped IPv6 addresses become IPv4.
NetworkEndpoint endpointOf(const asio::ip::tcp::endpoint& endpoint);
// The socket address of an address and port (an IPv6 scope by interface name).
asio::ip::tcp::endpoint socketAddressOf(const NetworkEndpoint::HostPort& hostPort);
// The socket options a parameter set asks for (Nagle, keep-alive, user
// timeout, unsent low-water mark). Failures to set an option are ignored.
void applySocketOptions(asio::ip::tcp::socket& socket, const TcpOptions& options);
// True when the local address of `socket` sits on an interface of a kind
// the parameters prohibit.
bool usesProhibitedInterface(const asio::ip::tcp::socket& socket, const TransportParameters& parameters,
                             const NetworkInterfaces& interfaces);

}  // namespace tarnwick
