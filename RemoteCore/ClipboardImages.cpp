/*
 * Cuts an image into chunks that are slices of its buffer, and sends them one at a time as the
 * channel has room.
 */
#include "RemoteCore/ClipboardImages.h"

#include <algorithm>

#include "RemoteCore/MessageChannel.h"

namespace tarnwick {

std::vector<ClipboardChunk> ClipboardImages::chunks(const ByteBuffer& image, const std::string& type,
                                                    std::uint32_t transfer) {
  std::vector<ClipboardChunk> result;
  const auto total = static_cast<std::int64_t>(image.size());
  for (std::int64_t offset = 0; offset < total; offset += chunkSize) {
    const auto length = static_cast<std::size_t>(std::min(chunkSize, total - offset));
    result.push_back({transfer, type, total, offset, image.slice(static_cast<std::size_t>(offset), length)});
  }
  return result;
}

namespace {

// Parameters are taken by value because they live in the coroutine, which may first run after the
// caller has let go of them.
asio::awaitable<void> sendChunks(std::shared_ptr<MessageChannel> channel, ByteBuffer image, std::string type,
                                 std::uint32_t transfer) {
  for (auto& chunk : ClipboardImages::chunks(image, type, transfer)) {
    // False, as after a cancel or a failed connection, ends the flow without an error.
    if (!co_await channel->waitForRoom(ClipboardImages::chunkSize)) co_return;
    channel->send(HostMessage::ClipboardImage{std::move(chunk)});
  }
}

}  // namespace

asio::awaitable<void> MessageChannel::sendClipboardImage(ByteBuffer image, std::string type, std::uint32_t transfer) {
  // Not itself a coroutine: shared_from_this() runs at the call, so the channel is held before the
  // flow starts.
  return sendChunks(shared_from_this(), std::move(image), std::move(type), transfer);
}

}  // namespace tarnwick
