#pragma once
// The session's channel over the remote-session core's MessageChannel: each
// operation is the channel's own. File uploads read the file on a queue of
// their own ("HostClient.fileUpload", made on the first upload), so disk
// reads never hold up the session's queue; they return to the caller's
// queue when done.

#include <memory>

#include "Base/ThreadQueue.h"
#include "HostClient/SessionChannel.h"
#include "RemoteCore/MessageChannel.h"

namespace tarnwick {

class MessageSessionChannel final : public SessionChannel {
 public:
  explicit MessageSessionChannel(std::shared_ptr<MessageChannel> channel);
  ~MessageSessionChannel() override;

  asio::awaitable<void> start() override;
  std::optional<std::vector<std::uint8_t>> exportedSecret(std::string_view label) const override;
  void send(HostMessage message) override;
  std::int64_t pendingBytes() const override;
  asio::awaitable<HostMessage> receive() override;
  asio::awaitable<void> sendClipboardImage(ByteBuffer image, std::string type, std::uint32_t transfer) override;
  // `progress` is called on the upload's queue.
  asio::awaitable<void> sendFile(std::filesystem::path file, std::string name, std::uint32_t transfer,
                                 std::function<void(double)> progress) override;
  void close() override;

  MessageChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<MessageChannel> channel_;
  // Holds the channel and the upload's queue from the call on, so an upload
  // spawned on its own may outlive this object.
  static asio::awaitable<void> upload(std::shared_ptr<MessageChannel> channel, std::shared_ptr<ThreadQueue> queue,
                                      std::filesystem::path file, std::string name, std::uint32_t transfer,
                                      std::function<void(double)> progress);

  std::shared_ptr<ThreadQueue> uploads_;  // made on the first upload, on the session's queue
};

}  // namespace tarnwick
