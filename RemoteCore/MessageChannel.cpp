/*
 * Turns a connection's callbacks into awaitable calls, with one-shot completions carrying the
 * start's outcome, the result of a read and the report of a final send. A start succeeds only
 * after the ready connection passes the cipher suite and access checks; a refused or late start
 * cancels it. Outgoing messages become length-prefixed frames whose bytes stay in pendingBytes_
 * from just before hand-over until the connection reports them processed, and waitForRoom polls
 * that count. Incoming frames are read in two steps, four length bytes and then the body, so the
 * stream stays aligned even when a frame is skipped.
 */
#include "RemoteCore/MessageChannel.h"

#include <asio/this_coro.hpp>

#include "Base/Coroutines.h"
#include "Base/Error.h"
#include "Base/OnceCompletion.h"
#include "Base/ThreadQueue.h"
#include "RemoteCore/HostProtocol.h"
#include "RemoteCore/HostProtocolError.h"
#include "RemoteCore/NetworkAccess.h"
#include "RemoteCore/SessionSecurity.h"

namespace tarnwick {

// The single outcome of one start: whoever completes it first decides.
struct StartOutcome {
  // Shared by the time-out and the state handler, either of which may run after start() has ended.
  // fail() returns true only for the call that decided the outcome, and callers use that to tell
  // whether cancelling is still their business.
  OnceCompletion<void> done;
  bool fail(ChannelError error) { return done.fail(std::make_exception_ptr(Failure<ChannelError>(std::move(error)))); }
};

namespace {

// Mapping of transport errors for the start's outcome.
ChannelError startError(const TransportError& error) {
  if (error.isTls()) return ChannelError::authenticationFailed();
  // A reset during the start reads as a refusal by the peer; once messages are being received,
  // receiveExactly reports the same code as an ordinary close.
  if (error.isPosix(ECONNRESET)) return ChannelError::failed(ChannelError::refusedText());
  if (error.isPosix(ETIMEDOUT) || error.isPosix(EHOSTDOWN) || error.isPosix(EHOSTUNREACH)) {
    return ChannelError::failed(ChannelError::notAnsweringText());
  }
  if (error.isPosix(ECONNREFUSED)) return ChannelError::failed(ChannelError::notAcceptingText());
  return ChannelError::failed(error.description());
}

// Mapping of transport errors while receiving (ECONNRESET is handled first).
ChannelError receiveError(const TransportError& error) {
  // Only the TLS case differs from the start: it becomes a plain failure with a text instead of
  // authenticationFailed.
  if (error.isTls()) return ChannelError::failed(ChannelError::authenticationText());
  return startError(error);
}

}  // namespace

std::shared_ptr<MessageChannel> MessageChannel::make(std::shared_ptr<Connection> connection,
                                                     const SettingsStore& settings, const NetworkInterfaces& interfaces,
                                                     std::shared_ptr<SerialQueue> queue) {
  if (!queue) queue = std::make_shared<ThreadQueue>(std::string(queueLabel));
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<MessageChannel>(
      new MessageChannel(std::move(connection), settings, interfaces, std::move(queue)));
}

MessageChannel::MessageChannel(std::shared_ptr<Connection> connection, const SettingsStore& settings,
                               const NetworkInterfaces& interfaces, std::shared_ptr<SerialQueue> queue)
    : connection_(std::move(connection)), queue_(std::move(queue)), settings_(settings), interfaces_(interfaces) {}

MessageChannel::~MessageChannel() = default;

asio::awaitable<void> MessageChannel::start() {
  auto outcome = std::make_shared<StartOutcome>();
  // Weak, so that a pending time-out does not keep a finished connection alive for the rest of the
  // 12 seconds.
  std::weak_ptr<Connection> weakConnection = connection_;
  // Not withdrawn when the start ends earlier: it then finds the outcome
  // decided and does nothing.
  queue_->postAfter(startTimeout, [outcome, weakConnection] {
    // A connection that became ready after 3 seconds has already decided the outcome, so this
    // returns without cancelling the running session.
    if (!outcome->fail(ChannelError::failed(ChannelError::notAnsweringText()))) return;
    if (auto connection = weakConnection.lock()) connection->cancel();
  });
  std::weak_ptr<MessageChannel> weak = weak_from_this();
  // Set before the connection starts so that no state report is missed. The channel owns the
  // connection, so a strong reference to the channel in here would form a cycle.
  connection_->setStateHandler([weak, outcome](const ConnectionState& state) {
    if (auto self = weak.lock()) self->handleState(state, outcome);
  });
  connection_->start(*queue_);
  co_await outcome->done.wait();
}

void MessageChannel::handleState(const ConnectionState& state, const std::shared_ptr<StartOutcome>& outcome) {
  using Kind = ConnectionState::Kind;
  switch (state.kind) {
    case Kind::waiting:
      // While starting, waiting counts as failure at once rather than using up the time-out. After
      // the start is decided, fail() returns false and a waiting report leaves the connection
      // alone.
      if (outcome->fail(startError(*state.error))) connection_->cancel();
      return;
    case Kind::failed:
      outcome->fail(startError(*state.error));
      connection_->cancel();
      return;
    case Kind::ready: {
      if (!SessionSecurity::isForwardSecret(connection_->negotiatedCipherSuite())) {
        outcome->fail(ChannelError::failed(ChannelError::forwardSecrecyText()));
        connection_->cancel();
        return;
      }
      const auto endpoint = connection_->remoteEndpoint();
      // The trusted ranges are loaded at each ready report, so changed settings apply to the next
      // connection.
      const NetworkAccess access{NetworkAccess::loadTrustedRanges(settings_)};
      if (access.allows(endpoint, interfaces_)) {
        outcome->done.complete();
        return;
      }
      outcome->fail(
          ChannelError::failed(ChannelError::blockedText(endpoint ? endpoint->description() : "the other device")));
      connection_->cancel();
      return;
    }
    // The failing branches decide the outcome before they cancel, so this result reaches the
    // caller only when something else cancels during the start, such as close().
    case Kind::cancelled: outcome->fail(ChannelError::closed()); return;
    case Kind::setup:
    case Kind::preparing: return;
  }
}

void MessageChannel::send(const HostMessage& message) {
  std::optional<MessageFrame> frame;
  try {
    frame = message.frame();
  } catch (const Failure<HostProtocolError>&) {
    ++dropped_;
    return;
  }
  // Covers the length field, body and payload. A frame length of exactly 33,554,432 gives a size
  // of 33,554,436 and is sent; one byte more is dropped.
  const auto size = static_cast<std::int64_t>(frame->size());
  // The length field counts everything after itself.
  if (size - 4 > HostProtocol::maxMessageSize) {
    ++dropped_;
    return;
  }
  {
    MutexLock hold(lock_);
    // Counted before the hand-over, because the completion may run inside send() and would
    // otherwise subtract bytes not yet added.
    pendingBytes_ += size;
  }
  std::weak_ptr<MessageChannel> weak = weak_from_this();
  // The error is ignored on purpose of the count: bytes of a failed send are given back too, or
  // senders would wait for room that never comes.
  SendCompletion processed = [weak, size](std::optional<TransportError>) {
    auto self = weak.lock();
    if (!self) return;
    // Copied under the lock and called after it is released, so the handler may call
    // pendingBytes() or replace itself without deadlock, and stays alive while it runs.
    std::shared_ptr<const std::function<void()>> handler;
    {
      MutexLock hold(self->lock_);
      self->pendingBytes_ -= size;
      handler = self->sendCompletionHandler_;
    }
    if (handler) (*handler)();
  };
  MutexLock handOver(sendLock_);
  if (frame->payload) {
    connection_->batch([&] {
      connection_->send(std::move(frame->head), SendContext::defaultMessage, nullptr);
      // Only the payload carries the completion, which gives back the size of head and payload
      // together.
      connection_->send(std::move(*frame->payload), SendContext::defaultMessage, std::move(processed));
    });
  } else {
    connection_->send(std::move(frame->head), SendContext::defaultMessage, std::move(processed));
  }
}

std::int64_t MessageChannel::pendingBytes() const {
  MutexLock hold(lock_);
  return pendingBytes_;
}

void MessageChannel::setSendCompletionHandler(std::function<void()> handler) {
  MutexLock hold(lock_);
  sendCompletionHandler_ = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
}

asio::awaitable<void> MessageChannel::sendFinal(HostMessage message) {
  return sendFinal(shared_from_this(), std::move(message));
}

asio::awaitable<void> MessageChannel::sendFinal(std::shared_ptr<MessageChannel> self, HostMessage message) {
  std::optional<ByteBuffer> data;
  try {
    data = message.framedData();
  } catch (const Failure<HostProtocolError>&) {
  }
  // A message that cannot be framed or is too large counts as dropped, and the connection is still
  // cancelled below.
  if (data && static_cast<std::int64_t>(data->size()) - 4 <= HostProtocol::maxMessageSize) {
    OnceCompletion<void> processed;
    {
      // Taken like every send, so the final frame never falls between
      // another message's head and payload.
      MutexLock handOver(self->sendLock_);
      // This frame is not added to pendingBytes_, so its completion subtracts nothing. A send
      // error also completes the wait, since the connection is closed either way.
      self->connection_->send(std::move(*data), SendContext::finalMessage,
                              [processed](std::optional<TransportError>) mutable { processed.complete(); });
    }
    // sendLock_ is released before this suspension; held across it, it would block other senders
    // until the report arrives.
    try {
      co_await processed.wait();
    } catch (...) {  // the caller was cancelled: close all the same
    }
  } else {
    ++self->dropped_;
  }
  self->connection_->cancel();
}

asio::awaitable<ByteBuffer> MessageChannel::receiveExactly(std::size_t n) {
  OnceCompletion<ByteBuffer> received;
  // Minimum and maximum are both n, so fewer bytes without an error are taken as the end of the
  // stream and reported as closed.
  connection_->receive(n, n, [received, n](ReceivedData result) mutable {
    auto fail = [&](ChannelError e) { received.fail(std::make_exception_ptr(Failure<ChannelError>(std::move(e)))); };
    if (result.error) {
      fail(result.error->isPosix(ECONNRESET) ? ChannelError::closed() : receiveError(*result.error));
    } else if (result.data.size() == n) {
      received.complete(std::move(result.data));
    } else {
      fail(ChannelError::closed());
    }
  });
  co_return co_await received.wait();
}

asio::awaitable<HostMessage> MessageChannel::receive() {
  for (;;) {
    const ByteBuffer head = co_await receiveExactly(4);
    // Big-endian: bytes 00 00 01 02 give 258.
    const std::uint32_t length = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                                 (std::uint32_t(head[2]) << 8) | std::uint32_t(head[3]);
    // Checked before the body is read, so a bad length never leads to a read of up to 4 GiB. Zero
    // is refused with the same error, because a body holds at least its type byte.
    if (length == 0 || length > HostProtocol::maxMessageSize) raise(HostProtocolError::messageTooLarge(length));
    const ByteBuffer body = co_await receiveExactly(length);
    try {
      co_return HostMessage::decode(body);
    } catch (const Failure<HostProtocolError>& failure) {
      // A newer peer's kind: the whole frame is consumed, so skip it.
      if (failure.value().kind() != HostProtocolError::Case::unknownMessage) throw;
    }
  }
}

std::optional<std::vector<std::uint8_t>> MessageChannel::exportedSecret(std::string_view label) const {
  if (!connection_->negotiatedCipherSuite()) return std::nullopt;
  auto material = connection_->exportKeyingMaterial(label, 32);
  // Callers get exactly 32 bytes or nothing, never a shorter secret.
  if (!material || material->size() != 32) return std::nullopt;
  return material;
}

void MessageChannel::close() { connection_->cancel(); }

namespace {

asio::awaitable<bool> waitForRoomOf(std::shared_ptr<MessageChannel> channel, std::int64_t threshold) {
  auto isCancelled = [](const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
  };
  for (;;) {
    const bool cancelled = isCancelled(co_await asio::this_coro::cancellation_state);
    // The comparison is strict: with a threshold of 65,536, 65,535 pending bytes pass and 65,536
    // wait. Room is tested before the connection's state, so true does not prove the connection is
    // still up.
    if (channel->pendingBytes() < threshold) co_return !cancelled;
    if (channel->connection().state().isFailedOrCancelled()) co_return false;
    // A sleep cut short by cancellation is not an error; it ends the wait.
    if (co_await sleepFor(std::chrono::milliseconds(5)) == SleepResult::cancelled) co_return false;
    if (isCancelled(co_await asio::this_coro::cancellation_state)) co_return false;
  }
}

}  // namespace

asio::awaitable<bool> MessageChannel::waitForRoom(std::int64_t threshold) {
  return waitForRoomOf(shared_from_this(), threshold);
}

}  // namespace tarnwick
