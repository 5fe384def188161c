/*
 * Wraps the connector and the decompression service, so that both ends of a frame's way pass
 * through one FrameTiming. A wrapped channel calls arrived(), which files the packet under its
 * payload's address and size; a wrapped session calls decoded() with the same key, which takes the
 * entry out and records the frame. Other calls are only forwarded. lock_ guards the window and the
 * entries both sides share, and the FrameTiming must outlive the wrappers, which hold references
 * to it.
 */
#include "bench/RealHost/FrameTiming.h"

namespace tarnwick::bench {

namespace {
double millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}
}  // namespace

// Forwards everything; notes each message as it comes out of receive().
class FrameTiming::Channel final : public SessionChannel {
 public:
  Channel(FrameTiming& timing, std::unique_ptr<SessionChannel> inner) : timing_(timing), inner_(std::move(inner)) {}

  asio::awaitable<void> start() override { return inner_->start(); }
  std::optional<std::vector<std::uint8_t>> exportedSecret(std::string_view label) const override {
    return inner_->exportedSecret(label);
  }
  void send(HostMessage message) override { inner_->send(std::move(message)); }
  std::int64_t pendingBytes() const override { return inner_->pendingBytes(); }
  asio::awaitable<HostMessage> receive() override {
    HostMessage message = co_await inner_->receive();
    // Filed before the message is handed on, so the entry is there by the time the payload reaches
    // decodeFrame().
    timing_.arrived(message);
    co_return message;
  }
  asio::awaitable<void> sendClipboardImage(ByteBuffer image, std::string type, std::uint32_t transfer) override {
    return inner_->sendClipboardImage(std::move(image), std::move(type), transfer);
  }
  asio::awaitable<void> sendFile(std::filesystem::path file, std::string name, std::uint32_t transfer,
                                 std::function<void(double)> progress) override {
    return inner_->sendFile(std::move(file), std::move(name), transfer, std::move(progress));
  }
  void close() override { inner_->close(); }

 private:
  FrameTiming& timing_;
  std::unique_ptr<SessionChannel> inner_;
};

class FrameTiming::Connector final : public SessionConnector {
 public:
  Connector(FrameTiming& timing, SessionConnector& inner) : timing_(timing), inner_(inner) {}
  std::unique_ptr<SessionChannel> makeChannel(const NetworkEndpoint& endpoint,
                                              const TransportParameters& parameters) override {
    return std::make_unique<Channel>(timing_, inner_.makeChannel(endpoint, parameters));
  }

 private:
  FrameTiming& timing_;
  SessionConnector& inner_;
};

// Forwards every frame; notes the moment its picture is complete.
class FrameTiming::Session final : public DecompressionSession {
 public:
  Session(FrameTiming& timing, std::shared_ptr<DecompressionSession> inner)
      : timing_(timing), inner_(std::move(inner)) {}
  std::int32_t decodeFrame(const ByteBuffer& frame, DecodeMode mode, OutputHandler handler) override {
    // The key is taken now, since frame is only a reference and the handler may run after it is
    // gone. The time is noted before the caller's handler, so its work on the picture isn't
    // counted. A failed decode notes nothing and leaves its entry in inDecoder_.
    return inner_->decodeFrame(frame, mode,
                               [this, key = Key{frame.data(), frame.size()}, handler = std::move(handler)](
                                   std::int32_t status, std::optional<ImageBuffer> image) mutable {
                                 if (status == 0 && image) timing_.decoded(key);
                                 handler(status, std::move(image));
                               });
  }
  void invalidate() override { inner_->invalidate(); }

 private:
  FrameTiming& timing_;
  std::shared_ptr<DecompressionSession> inner_;
};

class FrameTiming::Decompression final : public VideoDecompression {
 public:
  Decompression(FrameTiming& timing, VideoDecompression& inner) : timing_(timing), inner_(inner) {}
  FormatResult makeFormatDescription(VideoCodingFormat format, std::span<const ByteBuffer> parameterSets) override {
    return inner_.makeFormatDescription(format, parameterSets);
  }
  SessionResult makeSession(const DecoderFormatDescription& description, PixelFormat pixelFormat,
                            std::string queueLabel) override {
    SessionResult made = inner_.makeSession(description, pixelFormat, std::move(queueLabel));
    // Without a session there is nothing to wrap, and the result is passed on as it came.
    if (made.session) made.session = std::make_shared<Session>(timing_, std::move(made.session));
    return made;
  }

 private:
  FrameTiming& timing_;
  VideoDecompression& inner_;
};

// The wrappers receive *this before lock_ and the window are constructed, so their constructors
// may only store the reference.
FrameTiming::FrameTiming(SessionConnector& connector, VideoDecompression& decompression)
    : connector_(std::make_unique<Connector>(*this, connector)),
      decompression_(std::make_unique<Decompression>(*this, decompression)),
      windowStart_(std::chrono::steady_clock::now()) {}

// Defined here, where Connector and Decompression are complete types, as destroying their
// unique_ptrs requires.
FrameTiming::~FrameTiming() = default;

SessionConnector& FrameTiming::connector() { return *connector_; }
VideoDecompression& FrameTiming::decompression() { return *decompression_; }

// Leaves inDecoder_ alone: frames still being decoded finish later, and decoded() then drops them
// by their arrival time.
void FrameTiming::restart() {
  std::lock_guard hold(lock_);
  window_ = Window{};
  windowStart_ = std::chrono::steady_clock::now();
}

FrameTiming::Window FrameTiming::window() const {
  std::lock_guard hold(lock_);
  Window copy = window_;
  // Worked out at each look, as the stored window's own seconds stays 0; counting goes on
  // meanwhile.
  copy.seconds = millisecondsBetween(windowStart_, std::chrono::steady_clock::now()) / 1000.0;
  return copy;
}

void FrameTiming::arrived(const HostMessage& message) {
  const auto* video = message.as<HostMessage::Video>();
  if (!video) return;
  const Instant now = std::chrono::steady_clock::now();
  const double hostMilliseconds = video->packet.hostLatencyMicroseconds / 1000.0;
  std::lock_guard hold(lock_);
  ++window_.packets;
  if (video->packet.isKeyframe) ++window_.keyframes;
  window_.bytes += std::int64_t(video->packet.data.size());
  window_.hostMilliseconds.push_back(hostMilliseconds);
  // A packet the session skips never reaches the decoder; a later one at the
  // same address replaces its entry.
  inDecoder_[Key{video->packet.data.data(), video->packet.data.size()}] = {now, hostMilliseconds};
}

void FrameTiming::decoded(const Key& key) {
  // Read before taking the lock, so that waiting for it adds nothing to the decoding time.
  const Instant now = std::chrono::steady_clock::now();
  std::lock_guard hold(lock_);
  const auto found = inDecoder_.find(key);
  if (found == inDecoder_.end()) return;
  const auto [arrival, hostMilliseconds] = found->second;
  // Erased before the window check, so that entries from an earlier window don't pile up.
  inDecoder_.erase(found);
  if (arrival < windowStart_) return;
  // With 8.2 ms from the host and the picture complete 3.5 ms after arrival, captureToDecoded()
  // gives 11.7 ms.
  window_.decoded.push_back(Frame{hostMilliseconds, millisecondsBetween(arrival, now)});
}

}  // namespace tarnwick::bench
