#pragma once
// A connection over a TCP socket (Linux/TcpSocket.h) with its TLS in a pump
// over the connection's own buffers (Linux/TlsPump.h): this is the state
// machine between them (resolve, connect, handshake, open, drain, close).
// Every TLS step, socket read and socket write of one connection runs on its
// own strand and the library never blocks a thread. Up to 1 MiB of
// ciphertext is read ahead of the receives, so the socket read overlaps the
// caller's handling of the last message. Read storage is allocated for bytes
// that have arrived, never ahead of them.
//
// What callers can rely on:
// - A peer closing without close_notify ends the stream; it is not a TLS
//   error. During the handshake it counts as a reset (ECONNRESET).
// - cancel(): close_notify, shut down sending, drain for at most 2 seconds,
//   close, so the peer gets everything already written rather than a
//   reset. forceCancel() resets at once (SO_LINGER 0).

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

#include "Platform/Discovery/ServiceResolver.h"
#include "Platform/Network/NetworkInterfaces.h"
#include "Platform/Transport/Connection.h"
#include "Platform/Transport/Linux/TcpSocket.h"
#include "Platform/Transport/Linux/TlsContext.h"
#include "Platform/Transport/TransportParameters.h"

namespace tarnwick {

class SocketConnection final : public Connection {
 public:
  // Kernel limit of unsent bytes per socket (TCP_NOTSENT_LOWAT).
  static constexpr int notSentLowWater = TcpSocket::notSentLowWater;
  // How long an orderly cancel waits for the peer to close its side.
  static constexpr int drainMilliseconds = 2000;

  // An outgoing connection to `remote` (made at start). A service endpoint
  // is resolved through `services` first; without one it cannot connect.
  SocketConnection(asio::io_context& context, const NetworkInterfaces& interfaces, NetworkEndpoint remote,
                   TransportParameters parameters, std::shared_ptr<TlsContext> tls,
                   ServiceResolver* services = nullptr);
  // A connection accepted by a listener (its handshake runs at start).
  // `handshakeSlot` is released once the connection is ready or closed, so
  // the listener can count connections that have not authenticated yet.
  SocketConnection(asio::io_context& context, asio::ip::tcp::socket socket, TransportParameters parameters,
                   std::shared_ptr<TlsContext> tls, std::shared_ptr<void> handshakeSlot = nullptr);
  // An unreleased connection is cancelled (orderly).
  ~SocketConnection() override;

  void setStateHandler(StateHandler handler) override;
  void start(SerialQueue& queue) override;
  ConnectionState state() const override;
  void send(ByteBuffer content, SendContext context, SendCompletion completion) override;
  void batch(UniqueFunction<void()> sends) override;
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
  void cancel() override;
  void forceCancel() override;
  std::optional<std::uint16_t> negotiatedCipherSuite() const override;
  std::optional<std::vector<std::uint8_t>> exportKeyingMaterial(std::string_view label,
                                                                std::size_t length) const override;
  std::optional<NetworkEndpoint> remoteEndpoint() const override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tarnwick
