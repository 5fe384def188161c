#pragma once
// What the client session needs of its message channel, and how it opens
// one. MessageSessionChannel (the remote-session core's MessageChannel),
// opened by NetworkSessionConnector over the network transport, is the
// production implementation; tests script a host through the same seam, in
// virtual time on a manual queue (Testing/ScriptedChannel.h).
//
// Every awaitable runs on the caller's queue (the session's); send and
// pendingBytes may be called from any thread.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/ByteBuffer.h"
#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Transport/TransportParameters.h"
#include "RemoteCore/HostMessage.h"

namespace tarnwick {

class SessionChannel {
 public:
  virtual ~SessionChannel() = default;

  // Opens the connection: ready in time, the one cipher suite, the peer
  // allowed. Throws Failure<ChannelError>; the connection is cancelled on failure.
  virtual asio::awaitable<void> start() = 0;
  // 32 bytes of TLS keying material for `label`; none without a TLS session.
  virtual std::optional<std::vector<std::uint8_t>> exportedSecret(std::string_view label) const = 0;

  // Queues one message without waiting; never fails.
  virtual void send(HostMessage message) = 0;
  // Bytes handed to the connection and not yet processed.
  virtual std::int64_t pendingBytes() const = 0;
  // The next message. Throws Failure<ChannelError> or Failure<HostProtocolError>.
  virtual asio::awaitable<HostMessage> receive() = 0;

  // Sends one clipboard image in chunks with back-pressure; stops quietly
  // when the connection ends or the task is cancelled.
  virtual asio::awaitable<void> sendClipboardImage(ByteBuffer image, std::string type, std::uint32_t transfer) = 0;
  // Sends one file in chunks with back-pressure, reporting the fraction
  // sent. Throws Failure<FileTransferError> only.
  virtual asio::awaitable<void> sendFile(std::filesystem::path file, std::string name, std::uint32_t transfer,
                                         std::function<void(double)> progress) = 0;

  // Cancels the connection.
  virtual void close() = 0;
};

class SessionConnector {
 public:
  virtual ~SessionConnector() = default;
  // A channel over a new, not yet started connection to `endpoint`.
  virtual std::unique_ptr<SessionChannel> makeChannel(const NetworkEndpoint& endpoint,
                                                      const TransportParameters& parameters) = 0;
};

}  // namespace tarnwick
