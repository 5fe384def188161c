// MessageChannel::sendFile: a file from disk as fileChunk messages.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Base/ErrnoText.h"
#include "Base/Error.h"
#include "Base/UniqueFd.h"
#include "RemoteCore/FileTransferError.h"
#include "RemoteCore/MessageChannel.h"

namespace tarnwick {

namespace {

// A coroutine keeps its by-value parameters until it ends, so the shared pointer holds the channel
// alive across every wait.
asio::awaitable<void> sendChunks(std::shared_ptr<MessageChannel> channel, std::filesystem::path file, std::string name,
                                 std::uint32_t transfer, std::function<void(double)> progress) {
  // Closed on every way out; a failure to close is ignored.
  const UniqueFd open(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!open) raise(FileTransferError::unreadable(errnoText(errno)));
  // The size is measured by seeking to the end, then the offset returns to 0 for reading. Each
  // chunk repeats this one total.
  const off_t end = ::lseek(open.get(), 0, SEEK_END);
  if (end < 0 || ::lseek(open.get(), 0, SEEK_SET) < 0) raise(FileTransferError::unreadable(errnoText(errno)));
  const auto length = static_cast<std::uint64_t>(end);

  std::uint64_t sent = 0;
  for (;;) {
    // Waiting comes before the read, so a full channel holds back reading as well as sending.
    if (!co_await channel->waitForRoom(MessageChannel::fileChunkSize)) raise(FileTransferError::interrupted());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(MessageChannel::fileChunkSize));
    std::size_t n = 0;
    while (n < bytes.size()) {  // up to a full chunk, as a platform read would give
      const ssize_t r = ::read(open.get(), bytes.data() + n, bytes.size() - n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) raise(FileTransferError::unreadable(errnoText(errno)));
      if (r == 0) break;
      n += static_cast<std::size_t>(r);
    }
    // Reading past the measured size, or reaching the end before it, means the size changed. An
    // empty file passes, since 0 is not above 0, and goes out as one chunk without data.
    if (sent + n > length || (length > 0 && n == 0))
      raise(FileTransferError::unreadable(FileTransferError::changedReason));
    bytes.resize(n);
    channel->send(HostMessage::FileChunk{{transfer, name, length, sent, ByteBuffer(std::move(bytes))}});
    sent += n;
    // An empty file reports 1.0 directly, which avoids dividing 0 by 0.
    if (progress) progress(length == 0 ? 1.0 : static_cast<double>(sent) / static_cast<double>(length));
    if (sent >= length) break;
  }
}

}  // namespace

asio::awaitable<void> MessageChannel::sendFile(std::filesystem::path file, std::string name, std::uint32_t transfer,
                                               std::function<void(double)> progress) {
  return sendChunks(shared_from_this(), std::move(file), std::move(name), transfer, std::move(progress));
}

}  // namespace tarnwick
