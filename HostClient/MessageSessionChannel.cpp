/*
 * Forwards the session's operations to a shared MessageChannel and adds work of its own only for
 * file uploads. There sendFile passes shared ownership of the channel and of an upload queue to
 * upload, which hops to that queue, runs the channel's sendFile, and hops back before it returns
 * or throws a transfer failure.
 */
#include "HostClient/MessageSessionChannel.h"

#include <asio/this_coro.hpp>

#include "Base/Coroutines.h"
#include "Base/Error.h"
#include "Base/QueueExecutor.h"
#include "RemoteCore/FileTransferError.h"

namespace tarnwick {

MessageSessionChannel::MessageSessionChannel(std::shared_ptr<MessageChannel> channel) : channel_(std::move(channel)) {}

MessageSessionChannel::~MessageSessionChannel() = default;

asio::awaitable<void> MessageSessionChannel::start() { return channel_->start(); }

std::optional<std::vector<std::uint8_t>> MessageSessionChannel::exportedSecret(std::string_view label) const {
  return channel_->exportedSecret(label);
}

void MessageSessionChannel::send(HostMessage message) { channel_->send(message); }

std::int64_t MessageSessionChannel::pendingBytes() const { return channel_->pendingBytes(); }

asio::awaitable<HostMessage> MessageSessionChannel::receive() { return channel_->receive(); }

asio::awaitable<void> MessageSessionChannel::sendClipboardImage(ByteBuffer image, std::string type,
                                                                std::uint32_t transfer) {
  return channel_->sendClipboardImage(std::move(image), std::move(type), transfer);
}

asio::awaitable<void> MessageSessionChannel::sendFile(std::filesystem::path file, std::string name,
                                                      std::uint32_t transfer, std::function<void(double)> progress) {
  // Later uploads reuse this queue. The test is not locked, so calls to sendFile must not overlap
  // on different threads.
  if (!uploads_) uploads_ = std::make_shared<ThreadQueue>("HostClient.fileUpload");
  return upload(channel_, uploads_, std::move(file), std::move(name), transfer, std::move(progress));
}

asio::awaitable<void> MessageSessionChannel::upload(std::shared_ptr<MessageChannel> channel,
                                                    std::shared_ptr<ThreadQueue> queue, std::filesystem::path file,
                                                    std::string name, std::uint32_t transfer,
                                                    std::function<void(double)> progress) {
  // Looked up before the first hop, while the coroutine still runs on the queue it has to return
  // to.
  SerialQueue& caller = queueExecutorOf(co_await asio::this_coro::executor).queue();
  // A catch handler may not contain co_await, so the failure is kept here and rethrown after the
  // hop back.
  std::exception_ptr error;
  try {
    co_await hopTo(*queue);
    co_await channel->sendFile(std::move(file), std::move(name), transfer, std::move(progress));
  } catch (const Failure<FileTransferError>&) {
    error = std::current_exception();
  } catch (const asio::system_error& cancelled) {
    // Cancelled before the sender looked: the same as cancelled while sending.
    if (cancelled.code() != asio::error::operation_aborted) throw;
    error = std::make_exception_ptr(Failure<FileTransferError>(FileTransferError::interrupted()));
  }
  // With throwing left on, a cancelled task would throw at the next co_await, losing both the
  // return to the caller's queue and the stored error.
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await hopTo(caller);
  if (error) std::rethrow_exception(error);
}

void MessageSessionChannel::close() { channel_->close(); }

}  // namespace tarnwick
