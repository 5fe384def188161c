#pragma once
// One network connection (TCP, optionally TLS 1.2 with external pre-shared
// keys), as the message channel, the chunked senders and the host's
// listener use it.
//
// - start(queue): every state report, send completion and receive
//   completion afterwards arrives as a task of `queue`.
// - send: the content goes out in call order; a completion reports once the
//   content has been handed to the network (or failed); an empty completion
//   asks for no report. A final message closes the sending direction after
//   its data. Sends inside one batch() stay together on the wire.
// - receive(minimum, maximum): completes with between minimum and maximum
//   bytes, or with fewer and the end-of-stream mark, or with an error. A
//   peer that closes without a TLS close_notify ends the stream like one
//   that sends it.
// - cancel: orderly close (close_notify, shut down sending, drain the peer
//   for at most 2 seconds, close). forceCancel: reset at once. Either way
//   the state becomes cancelled and outstanding work completes with
//   ECANCELED.
//
// Every member may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/ByteBuffer.h"
#include "Base/SerialQueue.h"
#include "Base/UniqueFunction.h"
#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Transport/ConnectionState.h"

namespace tarnwick {

enum class SendContext {
  defaultMessage,  // an ordinary message
  finalMessage,    // the last one: the sending direction closes after it
};

// Called with no error once the content has been processed.
using SendCompletion = UniqueFunction<void(std::optional<TransportError>)>;

struct ReceivedData {
  ByteBuffer data;
  bool endOfStream = false;  // the peer closed its sending direction
  std::optional<TransportError> error;
};
using ReceiveCompletion = UniqueFunction<void(ReceivedData)>;

class Connection {
 public:
  using StateHandler = UniqueFunction<void(const ConnectionState&)>;

  virtual ~Connection() = default;

  // Installed before start; replaces any earlier handler.
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void start(SerialQueue& queue) = 0;
  // The current state, readable from any thread at any time.
  virtual ConnectionState state() const = 0;

  virtual void send(ByteBuffer content, SendContext context, SendCompletion completion) = 0;
  // Runs `sends` (calls of send) so that nothing else is sent in between.
  virtual void batch(UniqueFunction<void()> sends) = 0;
  virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) = 0;

  virtual void cancel() = 0;
  virtual void forceCancel() = 0;

  // TLS metadata; nothing before the handshake has finished or without TLS.
  virtual std::optional<std::uint16_t> negotiatedCipherSuite() const = 0;
  // RFC 5705 keying material for `label` without context.
  virtual std::optional<std::vector<std::uint8_t>> exportKeyingMaterial(std::string_view label,
                                                                        std::size_t length) const = 0;

  // The current path's remote endpoint; nothing before the path exists.
  virtual std::optional<NetworkEndpoint> remoteEndpoint() const = 0;
};

}  // namespace tarnwick
