/*
 * Lets a test play the host through a ScriptedHost that it shares with the channels. A channel
 * records what the client sends there and serves receive() from the incoming queue, parking on a
 * completion that say(), fail() and close() fire. Nothing is locked, so the test and the session
 * must not touch the host at the same time. Channels from one ScriptedConnector share its host, so
 * state such as closed carries over between them.
 */
#pragma once
// A scripted host behind the session's channel seam: the test queues what
// the host says, reads what the client sent, and sets the back-pressure,
// all in virtual time on the session's manual queue.

#include <deque>
#include <fstream>
#include <memory>

#include "Base/Coroutines.h"
#include "Base/OnceCompletion.h"
#include "HostClient/SessionChannel.h"
#include "RemoteCore/ChannelError.h"
#include "RemoteCore/ClipboardImages.h"
#include "RemoteCore/FileTransferError.h"

namespace tarnwick::testing {

struct ScriptedHost {
  std::vector<HostMessage> sent;
  std::deque<HostMessage> incoming;
  std::optional<std::exception_ptr> receiveFailure;  // thrown once incoming is empty
  std::optional<std::exception_ptr> startFailure;
  std::optional<std::vector<std::uint8_t>> secret = std::vector<std::uint8_t>(32, 0x5A);
  std::int64_t pendingBytes = 0;
  bool closed = false;
  bool holdUploads = false;  // a file upload waits for releaseUploads() after its chunks
  std::vector<TransportParameters> parameters;
  // Set while receive() waits. There is one slot, so a second receive() waiting at the same time
  // would displace the first.
  std::optional<OnceCompletion<>> wake;
  OnceCompletion<> uploadsReleased;

  void say(HostMessage message) {
    // Queued before the poke, so the woken receive() finds it.
    incoming.push_back(std::move(message));
    poke();
  }
  void fail(std::exception_ptr error) {
    receiveFailure = std::move(error);
    poke();
  }
  void releaseUploads() { uploadsReleased.complete(); }
  void poke() {
    // Emptied before completing, so each completion fires once and a poke with nobody waiting does
    // nothing.
    if (auto w = std::exchange(wake, std::nullopt)) w->complete();
  }
  template <typename M>
  std::vector<M> sentOf() const {
    std::vector<M> out;
    for (const auto& m : sent) {
      // Messages of other types give null here and are skipped; the rest keep their sending order.
      if (const auto* k = m.as<M>()) out.push_back(*k);
    }
    return out;
  }
};

class ScriptedChannel final : public SessionChannel {
 public:
  explicit ScriptedChannel(std::shared_ptr<ScriptedHost> host) : host_(std::move(host)) {}

  asio::awaitable<void> start() override {
    if (host_->startFailure) std::rethrow_exception(*host_->startFailure);
    co_return;
  }
  std::optional<std::vector<std::uint8_t>> exportedSecret(std::string_view) const override { return host_->secret; }
  void send(HostMessage message) override { host_->sent.push_back(std::move(message)); }
  std::int64_t pendingBytes() const override { return host_->pendingBytes; }

  asio::awaitable<HostMessage> receive() override {
    for (;;) {
      // Queued messages go out before a close or failure is reported: after say(a) and fail(e),
      // the first call returns a and the next throws e. If the host is both closed and failed,
      // closed wins.
      if (!host_->incoming.empty()) {
        HostMessage m = std::move(host_->incoming.front());
        host_->incoming.pop_front();
        co_return m;
      }
      if (host_->closed) raise(ChannelError::closed());
      if (host_->receiveFailure) std::rethrow_exception(*host_->receiveFailure);
      OnceCompletion<> wake;
      host_->wake = wake;
      co_await wake.wait();
    }
  }

  asio::awaitable<void> sendClipboardImage(ByteBuffer image, std::string type, std::uint32_t transfer) override {
    // Goes through send() without waiting, so all the chunks are in sent by the time this
    // finishes.
    for (auto& chunk : ClipboardImages::chunks(image, type, transfer)) send(HostMessage::ClipboardImage{chunk});
    co_return;
  }

  asio::awaitable<void> sendFile(std::filesystem::path file, std::string name, std::uint32_t transfer,
                                 std::function<void(double)> progress) override {
    std::ifstream in(file, std::ios::binary);
    if (!in) raise(FileTransferError::unreadable("No such file or directory"));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole file travels as one chunk. Braced initializers are evaluated left to right, so the
    // size is read before the bytes are moved away.
    send(HostMessage::FileChunk{FileChunk{transfer, name, bytes.size(), 0, ByteBuffer(std::move(bytes))}});
    // Reported before the hold, so a test can see full progress on an upload that is still
    // pending.
    if (progress) progress(1.0);
    if (host_->holdUploads) {
      try {
        co_await host_->uploadsReleased.wait();
      } catch (const asio::system_error&) {
        // A cancelled wait surfaces as a system_error; it is turned into the one failure type that
        // sendFile may throw.
        raise(FileTransferError::interrupted());
      }
    }
  }

  void close() override {
    // Set before the poke, so a waiting receive() sees it on its next pass and throws.
    host_->closed = true;
    host_->poke();
  }

 private:
  std::shared_ptr<ScriptedHost> host_;
};

class ScriptedConnector final : public SessionConnector {
 public:
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
  std::unique_ptr<SessionChannel> makeChannel(const NetworkEndpoint&, const TransportParameters& parameters) override {
    // Kept for each call in order, so a test can check what every connection was asked for.
    host->parameters.push_back(parameters);
    return std::make_unique<ScriptedChannel>(host);
  }
};

}  // namespace tarnwick::testing
