#pragma once
// Framed messages over one connection (TCP + TLS with pre-shared keys), on
// both ends of a session.
//
//   auto channel = MessageChannel::make(connection, settings, interfaces);
//   co_await channel->start();           // throws Failure<ChannelError>
//   channel->send(message);              // any thread, never waits
//   HostMessage m = co_await channel->receive();
//
// start() turns the connection's state reports into one outcome within 12
// seconds and checks on ready that the suite is the forward-secret 0xCCAC
// and that the network access policy allows the peer. send() counts the
// bytes not yet processed (pendingBytes, every sender's back-pressure
// signal); head and payload of one message go out back to back under
// sendLock. A message whose frame would exceed HostProtocol::maxMessageSize
// is dropped and counted rather than sent, since the peer would end the
// session on it. sendFinal() also takes sendLock, so a final message never
// lands between another message's head and payload.
//
// All callbacks of the connection and the start time-out run on the
// channel's own queue, "RemoteCore.MessageChannel".

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Clock.h"
#include "Base/SerialQueue.h"
#include "Base/ThreadSafety.h"
#include "Platform/Network/NetworkInterfaces.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Transport/Connection.h"
#include "RemoteCore/ChannelError.h"
#include "RemoteCore/HostMessage.h"

namespace tarnwick {

class MessageChannel : public std::enable_shared_from_this<MessageChannel> {
 public:
  static constexpr Duration startTimeout = std::chrono::seconds(12);
  static constexpr std::string_view queueLabel = "RemoteCore.MessageChannel";
  // The most bytes read for, and carried by, one file chunk; also the
  // back-pressure threshold of file sending.
  static constexpr std::int64_t fileChunkSize = 65'536;

  // `settings` and `interfaces` answer the policy check on ready and must
  // outlive the channel. Without a queue the channel makes its own thread
  // queue; tests pass a manual one.
  static std::shared_ptr<MessageChannel> make(std::shared_ptr<Connection> connection, const SettingsStore& settings,
                                              const NetworkInterfaces& interfaces,
                                              std::shared_ptr<SerialQueue> queue = nullptr);
  ~MessageChannel();

  Connection& connection() const { return *connection_; }
  SerialQueue& queue() const { return *queue_; }

  // Starts the connection; call once, first. Throws Failure<ChannelError>.
  asio::awaitable<void> start();
  void send(const HostMessage& message);
  std::int64_t pendingBytes() const;
  // Called on the channel's queue each time sent bytes were reported
  // processed, after pendingBytes dropped, outside the channel's locks: a
  // sender waiting for room is woken by it instead of polling.
  void setSendCompletionHandler(std::function<void()> handler);
  // Messages dropped because their frame would exceed the largest size a
  // receiver accepts.
  std::uint64_t droppedMessageCount() const { return dropped_.load(); }
  // Returns once the message has been processed, then cancels the
  // connection. Never throws. Taken by value, like every argument of the
  // coroutines here: a spawned call may first run after the caller's
  // temporaries are gone.
  asio::awaitable<void> sendFinal(HostMessage message);
  // One caller at a time. Throws Failure<ChannelError> or
  // Failure<HostProtocolError>; frames of unknown kinds are skipped.
  asio::awaitable<HostMessage> receive();
  // 32 bytes of TLS keying material for `label`; nothing without TLS.
  std::optional<std::vector<std::uint8_t>> exportedSecret(std::string_view label) const;
  void close();

  // True once fewer than `threshold` bytes wait and the task is not
  // cancelled; false when the connection failed or was cancelled, or the
  // task was cancelled while waiting (polled every 5 ms on the queue's clock).
  // This, the senders below and sendFinal hold the channel from the call
  // on (Asio runs a coroutine's body only when it is first resumed), so a
  // flow spawned on its own may outlive its caller's reference.
  asio::awaitable<bool> waitForRoom(std::int64_t threshold);
  // All chunks of one clipboard image with back-pressure; stops silently
  // when the connection is gone or the task is cancelled.
  asio::awaitable<void> sendClipboardImage(ByteBuffer image, std::string type, std::uint32_t transfer);
  // One file as fileChunk messages with back-pressure, reporting progress
  // (0...1) after each chunk. Throws Failure<FileTransferError> only.
  asio::awaitable<void> sendFile(std::filesystem::path file, std::string name, std::uint32_t transfer,
                                 std::function<void(double)> progress);

 private:
  MessageChannel(std::shared_ptr<Connection> connection, const SettingsStore& settings,
                 const NetworkInterfaces& interfaces, std::shared_ptr<SerialQueue> queue);
  asio::awaitable<ByteBuffer> receiveExactly(std::size_t n);
  static asio::awaitable<void> sendFinal(std::shared_ptr<MessageChannel> self, HostMessage message);
  void handleState(const ConnectionState& state, const std::shared_ptr<struct StartOutcome>& outcome);

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<SerialQueue> queue_;
  const SettingsStore& settings_;
  const NetworkInterfaces& interfaces_;
  // Held while one message is handed over; a completion the connection runs
  // inside send() takes lock_ under it.
  Mutex sendLock_ TARNWICK_ACQUIRED_BEFORE(lock_);
  mutable Mutex lock_;
  std::int64_t pendingBytes_ TARNWICK_GUARDED_BY(lock_) = 0;
  std::shared_ptr<const std::function<void()>> sendCompletionHandler_ TARNWICK_GUARDED_BY(lock_);
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace tarnwick
