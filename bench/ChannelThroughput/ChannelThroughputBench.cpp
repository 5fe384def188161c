// Message-channel throughput over loopback TLS (ECDHE-PSK-CHACHA20-POLY1305),
// against the single-core ceiling of the cipher itself: an in-process
// OpenSSL ChaCha20-Poly1305 encrypt loop over the same bytes, measured in
// the same run. Video-sized messages are sent with the channel's own
// back-pressure (pending bytes below 3 MiB), as the host's streamer does.

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Testing/LoopbackTls.h"
#include "RemoteCore/MessageChannel.h"

using namespace tarnwick;
using WallClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t messageBytes = 256 * 1024;
constexpr int messages = 2000;  // 500 MiB
// Room for twelve payloads: 3,145,728 / 262,144 = 12.
constexpr std::int64_t budget = 3 * 1024 * 1024;

// Starts the flow on the queue and polls from the calling thread until it is done. It must not be
// called on that queue's own thread, which would then be waiting for itself.
template <typename T>
T runOn(SerialQueue& queue, asio::awaitable<T> flow) {
  auto task = spawn(queue, std::move(flow));
  while (!task.isDone()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return task.result();
}

// The channel is taken by value, so the coroutine's frame holds a share of it and keeps it alive
// across each suspension.
asio::awaitable<int> receiveAll(std::shared_ptr<MessageChannel> channel, int count) {
  int received = 0;
  for (; received < count; ++received) (void)co_await channel->receive();
  co_return received;
}

// Encrypts in message-sized pieces with a fresh initialization and tag for each, so the
// per-message cost of the cipher is counted as well as the bytes.
double cipherMegabytesPerSecond(std::size_t total) {
  std::vector<unsigned char> in(messageBytes, 0x5A), out(messageBytes + 16);
  unsigned char key[32] = {1}, iv[12] = {2}, tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto start = WallClock::now();
  for (std::size_t done = 0; done < total; done += messageBytes) {
    int length = 0;
    iv[0]++;
    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + length, &length);
    // The tag exists only once the final step has run, so this call can't move up.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
  }
  const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();
  EVP_CIPHER_CTX_free(ctx);
  return static_cast<double>(total) / seconds / 1e6;
}

}  // namespace

int main() {
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  SocketTransport transport(interfaces);
  // Each end gets a thread of its own, leaving the main thread free to send and wait.
  ThreadQueue sender("bench-sender"), receiver("bench-receiver");
  // Both ends are given this same key; the handshake depends on it.
  const PreSharedKey key{"bench", testing::keyOf(7)};
  testing::LoopbackListener listener(transport, receiver, testing::tlsParameters({key}));
  auto client = MessageChannel::make(transport.makeConnection(listener.endpoint(), testing::tlsParameters({key})),
                                     settings, interfaces);
  // Started without waiting, because a handshake needs both ends. Waiting here would block before
  // the server side has been accepted and started.
  auto clientStart = spawn(sender, client->start());
  auto server = MessageChannel::make(listener.next(), settings, interfaces);
  runOn(receiver, server->start());
  while (!clientStart.isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  clientStart.result();

  VideoPacket packet;
  packet.data = ByteBuffer(std::vector<std::uint8_t>(messageBytes, 0xA5));
  const HostMessage video = HostMessage::Video{packet};
  const std::size_t total = messageBytes * messages;

  const auto start = WallClock::now();
  auto receiving = spawn(receiver, receiveAll(server, messages));
  // The backlog is checked before a send, not after. With just under 3 MiB pending one more
  // message still goes out, so it can peak at about 3.25 MiB.
  for (int i = 0; i < messages; ++i) {
    while (client->pendingBytes() >= budget) std::this_thread::sleep_for(std::chrono::microseconds(100));
    client->send(video);
  }
  while (!receiving.isDone()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  receiving.result();
  // The clock stops after the last message has been received, so the rate covers delivery and not
  // merely queueing. Megabytes are decimal: the 500 MiB count as 524.3 MB.
  const double channelRate =
      static_cast<double>(total) / std::chrono::duration<double>(WallClock::now() - start).count() / 1e6;
  const double cipherRate = cipherMegabytesPerSecond(total);

  std::printf("messages: %d x %zu bytes over loopback TLS 1.2 ECDHE-PSK-CHACHA20-POLY1305\n", messages, messageBytes);
  std::printf("channel throughput:             %8.1f MB/s\n", channelRate);
  std::printf("chacha20-poly1305 encrypt loop: %8.1f MB/s (one core, in process)\n", cipherRate);
  // A value of 1.00 would mean that the channel keeps up with the bare cipher loop; 0.50 means it
  // takes twice as long.
  std::printf("ratio channel / cipher:         %8.2f\n", channelRate / cipherRate);
  return 0;
}
