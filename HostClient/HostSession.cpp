/*
 * Performs the client's handshakes with a Mac and then runs the session. pair and connect both
 * open a channel, send a proof computed from a key and that channel's secret, and wait for one
 * reply; only connect goes on to build a session. After start, one task receives and dispatches
 * messages while another sends pings and watches for silence. The session's changing state is
 * handled on its queue, reached through onQueue for awaited operations and onActor for handlers.
 * Goodbyes, errors and timeouts meet in closeNow, which takes effect once.
 */
#include "HostClient/HostSession.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Base/Coroutines.h"
#include "Base/QueueExecutor.h"
#include "Base/Uuid.h"
#include "RemoteCore/Branding.h"
#include "RemoteCore/ClipboardImages.h"
#include "RemoteCore/HostProtocol.h"
#include "RemoteCore/SessionSecurity.h"

namespace tarnwick {

namespace {

constexpr std::size_t publicKeyBytes = 32;

[[noreturn]] void fail(std::string text) { raise(ChannelError::failed(std::move(text))); }

std::string tooOldText() {
  const std::string host(Branding::hostAppName);
  return host + " on that Mac is too old for this app. Install the latest " + host + " on the Mac.";
}

// Runs `step`; on any failure cancels the connection and passes the failure on.
template <typename T>
asio::awaitable<T> orClose(SessionChannel& channel, asio::awaitable<T> step) {
  // An asio awaitable does not run until it is awaited, so the step's work happens inside this
  // try. The bare throw below keeps the exception's own type for the caller.
  try {
    co_return co_await std::move(step);
  } catch (...) {
    channel.close();
    throw;
  }
}

}  // namespace

// ---- Handshakes

asio::awaitable<HostPairing> HostSession::pair(HostSessionEnvironment environment, NetworkEndpoint endpoint,
                                               std::string code, std::string deviceName) {
  const SymmetricKey key = SessionSecurity::pairingKey(code);
  auto channel = environment.connector.makeChannel(
      endpoint,
      SessionSecurity::clientParameters(std::string(SessionSecurity::pairingLabel), key, environment.settings));
  co_await orClose(*channel, channel->start());
  // The secret comes from the secured channel, so it is read only after start has finished. The
  // proof is then computed from it and the key made from the code.
  const auto secret = channel->exportedSecret(SessionSecurity::proofLabel);
  if (!secret) {
    channel->close();
    fail("Couldn't secure the pairing connection");
  }
  // Each pairing gets a fresh key and identifier. Only the public half is sent; the private half
  // leaves this function in the returned record.
  const X25519PrivateKey deviceKey = X25519PrivateKey::generate();
  const std::string deviceID = randomUuidString();
  const auto proof = SessionSecurity::proof(key, *secret);
  channel->send(HostMessage::PairRequest{HostProtocol::version, deviceID, std::move(deviceName),
                                         ByteBuffer::copy(deviceKey.publicKey()), ByteBuffer::copy(proof)});
  const HostMessage reply = co_await orClose(*channel, channel->receive());
  channel->close();  // pairing never continues into a session
  if (const auto* accepted = reply.as<HostMessage::PairAccepted>()) {
    // A key of another length could never agree on a device key: refuse it
    // now rather than store a pairing that cannot connect.
    if (accepted->publicKey.size() != publicKeyBytes) fail("The host didn't answer the pairing request");
    const auto privateKey = deviceKey.rawRepresentation();
    co_return HostPairing{accepted->hostID,
                          accepted->hostName,
                          accepted->publicKey.toVector(),
                          deviceID,
                          {privateKey.begin(), privateKey.end()}};
  }
  if (const auto* goodbye = reply.as<HostMessage::Goodbye>()) fail(goodbye->reason);
  fail("The host didn't answer the pairing request");
}

asio::awaitable<std::pair<std::shared_ptr<HostSession>, HostInfo>> HostSession::connect(
    HostSessionEnvironment environment, NetworkEndpoint endpoint, HostPairing pairing, std::string deviceName,
    std::optional<ClientScreen> screen, HostFeatures features) {
  const X25519PrivateKey privateKey(pairing.devicePrivateKey);
  // The key is not part of the record: it is derived for each connection from the device's private
  // key, the host's public key and both identifiers.
  const SymmetricKey key =
      SessionSecurity::deviceKey(privateKey, pairing.hostPublicKey, pairing.hostID, pairing.deviceID);
  auto channel = environment.connector.makeChannel(
      endpoint,
      SessionSecurity::clientParameters(SessionSecurity::deviceIdentity(pairing.deviceID), key, environment.settings));
  co_await orClose(*channel, channel->start());
  const auto secret = channel->exportedSecret(SessionSecurity::proofLabel);
  if (!secret) {
    channel->close();
    fail("Couldn't secure the connection");
  }
  const auto proof = SessionSecurity::proof(key, *secret);
  const ClientScreen shown = screen.value_or(ClientScreen{});
  channel->send(HostMessage::Hello{HostProtocol::version, pairing.deviceID, std::move(deviceName), shown.pixelWidth,
                                   shown.pixelHeight, shown.scale, ByteBuffer::copy(proof), features});
  const HostMessage reply = co_await orClose(*channel, channel->receive());
  if (const auto* welcome = reply.as<HostMessage::Welcome>()) {
    if (!HostProtocol::isCompatible(welcome->version)) {
      channel->close();
      fail(tooOldText());
    }
    // Only features named by both sides remain: if this side offers A and B and the host B and C,
    // the session gets B. Later operations consult this set, not the caller's wish.
    const HostFeatures negotiated = features & welcome->features;
    HostInfo info{welcome->name, welcome->width, welcome->height, negotiated};
    // The session must be owned by a shared_ptr, as start, send and the other operations call
    // shared_from_this, which throws without an owner. Its tasks do not run until the caller
    // awaits start.
    auto session = std::make_shared<HostSession>(environment, std::move(channel), negotiated);
    co_return std::pair{std::move(session), std::move(info)};
  }
  channel->close();
  if (const auto* goodbye = reply.as<HostMessage::Goodbye>()) fail(goodbye->reason);
  fail("The host didn't answer with a welcome");
}

// ---- Life cycle

HostSession::HostSession(const HostSessionEnvironment& environment, std::unique_ptr<SessionChannel> channel,
                         HostFeatures features)
    : queue_(environment.queue),
      contactClock_(environment.contactClock),
      framebuffer_(std::make_shared<Framebuffer>()),
      statistics_(std::make_shared<SessionStatistics>(environment.queue.clock())),
      channel_(std::move(channel)),
      features_(features),
      decoder_(environment.decompression),
      lastPong_(environment.contactClock.now()) {}

HostSession::~HostSession() = default;

// Runs `body` on the session's queue and brings the caller back to its own queue with the result
// or the failure. The body is lazy, so it does not begin until the first hop is done.
template <typename T>
asio::awaitable<T> HostSession::onQueue(asio::awaitable<T> body) {
  SerialQueue& caller = queueExecutorOf(co_await asio::this_coro::executor).queue();
  co_await hopTo(queue_);
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      value.emplace();
    } else {
      value.emplace(co_await std::move(body));
    }
  } catch (...) {
    // co_await isn't allowed in a catch block, so the failure is kept here and rethrown after the
    // hop back.
    error = std::current_exception();
  }
  co_await hopTo(caller);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

// Posted work holds only a weak reference: if the session is gone when its turn comes, the work is
// dropped. The setters copy the handler out of their capture because a lambda's captures are const
// unless it is mutable.
void HostSession::onActor(std::function<void(HostSession&)> work) {
  queue_.anchor()->post([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

asio::awaitable<void> HostSession::start() {
  auto self = shared_from_this();
  // The lambda captures nothing and takes the session as a parameter. Parameters are kept in the
  // coroutine's frame, while captures would die with the lambda object before the body first runs.
  // The other operations follow the same pattern.
  return onQueue<void>([](std::shared_ptr<HostSession> s) -> asio::awaitable<void> {
    // A second start, or one after close, does nothing. tasks_ is not emptied on closing, so it
    // also marks a session that was started.
    if (!s->tasks_.empty() || s->isClosed_) co_return;
    // Both tasks hold the session, so a started session lives until it closes.
    s->tasks_.push_back(spawn(
        s->queue_, [](std::shared_ptr<HostSession> t) -> asio::awaitable<void> { co_await t->receiveLoop(); }(s)));
    s->tasks_.push_back(
        spawn(s->queue_, [](std::shared_ptr<HostSession> t) -> asio::awaitable<void> { co_await t->watchdog(); }(s)));
  }(self));
}

asio::awaitable<void> HostSession::close(std::optional<std::string> reason) {
  return onQueue<void>([](std::shared_ptr<HostSession> s, std::optional<std::string> r) -> asio::awaitable<void> {
    s->closeNow(std::move(r));
    co_return;
  }(shared_from_this(), std::move(reason)));
}

// Ends the session at most once: later calls return at the flag, so the first reason is the one
// reported. The flag is set before the other steps, so work they wake already sees a closed
// session. Disconnected is yielded before the event stream is finished, or it would come after the
// end.
void HostSession::closeNow(std::optional<std::string> reason) {
  if (isClosed_) return;
  isClosed_ = true;
  for (const auto& task : tasks_) task.cancel();
  if (fileSending_) fileSending_->task.cancel();
  // The waiting replies are moved out first, so a sendFile that resumes and erases its own entry
  // cannot disturb the loop below.
  auto replies = std::move(fileReplies_);
  fileReplies_.clear();
  for (auto& [transfer, reply] : replies) {
    reply.fail(std::make_exception_ptr(Failure<FileTransferError>(FileTransferError::interrupted())));
  }
  channel_->close();
  events_.yield(RemoteSessionEvent::Disconnected{std::move(reason)});
  events_.finish();
}

// The ping carries this value and handlePong subtracts the returned one from a new reading, so the
// round trip is measured on this device's clock alone.
std::uint64_t HostSession::uptimeNanoseconds() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(contactClock_.now().time_since_epoch()).count());
}

// ---- Receiving

asio::awaitable<void> HostSession::receiveLoop() {
  for (;;) {
    HostMessage message = HostMessage::Ping{};
    try {
      message = co_await channel_->receive();
    } catch (const asio::system_error& error) {
      // asio::system_error derives from std::exception, so it is caught first; otherwise a
      // cancelled receive would be handled like a broken connection.
      if (error.code() == asio::error::operation_aborted) co_return;  // the task was cancelled
      closeNow(isClosed_ ? std::nullopt : std::optional<std::string>(error.what()));
      co_return;
    } catch (const std::exception& error) {
      closeNow(isClosed_ ? std::nullopt : std::optional<std::string>(error.what()));
      co_return;
    }
    // A throwing application handler ends the session, with its reason,
    // instead of leaving it open without anyone receiving.
    try {
      dispatch(message);
    } catch (const std::exception& error) {
      closeNow(std::string(error.what()));
    } catch (...) {
      closeNow("The app failed to handle a message from the Mac");
    }
    // A goodbye or a failed dispatch closes the session above; without this check the loop would
    // go on receiving from a closed channel.
    if (isClosed_) co_return;
  }
}

// Handles one message on the session's queue. The microphone demand, the notice and the setup list
// are stored even when no handler is set, so that one set later can be given the last value. Kinds
// without a branch here are ignored.
void HostSession::dispatch(const HostMessage& message) {
  std::visit(
      [this](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, HostMessage::Pong>) {
          handlePong(m.clientTime);
        } else if constexpr (std::is_same_v<M, HostMessage::Video>) {
          handleVideo(m.packet);
        } else if constexpr (std::is_same_v<M, HostMessage::Clipboard>) {
          events_.yield(RemoteSessionEvent::ClipboardChanged{m.text});
        } else if constexpr (std::is_same_v<M, HostMessage::Goodbye>) {
          closeNow(m.reason);
        } else if constexpr (std::is_same_v<M, HostMessage::CursorImage>) {
          RemoteCursor cursor{m.width, m.height, m.hotspotX, m.hotspotY, {}};
          cursor.pixels.reserve(m.pixels.size() / 4);
          // Four bytes make one pixel, the first in the lowest bits: 11 22 33 44 in hex becomes
          // 0x44332211. Up to three leftover bytes at the end are dropped.
          for (std::size_t i = 0; i + 4 <= m.pixels.size(); i += 4) {
            cursor.pixels.push_back(std::uint32_t{m.pixels[i]} | (std::uint32_t{m.pixels[i + 1]} << 8) |
                                    (std::uint32_t{m.pixels[i + 2]} << 16) | (std::uint32_t{m.pixels[i + 3]} << 24));
          }
          events_.yield(RemoteSessionEvent::CursorChanged{std::move(cursor)});
        } else if constexpr (std::is_same_v<M, HostMessage::CursorPosition>) {
          events_.yield(RemoteSessionEvent::CursorMoved{m.x, m.y});
        } else if constexpr (std::is_same_v<M, HostMessage::Audio>) {
          if (audioHandler_) audioHandler_(m.packet);
        } else if constexpr (std::is_same_v<M, HostMessage::MicrophoneDemand>) {
          microphoneWanted_ = m.on;
          if (microphoneDemandHandler_) microphoneDemandHandler_(m.on);
        } else if constexpr (std::is_same_v<M, HostMessage::FileSaved>) {
          deliverFileOutcome(m.transfer, m.name);
        } else if constexpr (std::is_same_v<M, HostMessage::FileRefused>) {
          deliverFileOutcome(m.transfer,
                             std::make_exception_ptr(Failure<ChannelError>(ChannelError::failed(m.reason))));
        } else if constexpr (std::is_same_v<M, HostMessage::Notice>) {
          notice_ = m.text.empty() ? std::nullopt : std::optional<std::string>(m.text);
          if (noticeHandler_) noticeHandler_(notice_);
        } else if constexpr (std::is_same_v<M, HostMessage::MacSetup>) {
          macSetup_ = m.items;
          if (macSetupHandler_) macSetupHandler_(m.items);
        } else if constexpr (std::is_same_v<M, HostMessage::ClipboardImage>) {
          if (!features_.contains(HostFeatures::clipboardImages)) return;
          if (auto image = clipboardImage_.add(m.chunk)) {
            events_.yield(RemoteSessionEvent::ClipboardImageChanged{std::move(image->first), std::move(image->second)});
          }
        } else if constexpr (std::is_same_v<M, HostMessage::RequestCameraKeyframe>) {
          if (cameraKeyframeHandler_) cameraKeyframeHandler_();
        }
      },
      message.kind());
}

void HostSession::handlePong(std::uint64_t clientTime) {
  lastPong_ = contactClock_.now();
  const double milliseconds = static_cast<double>(uptimeNanoseconds() - clientTime) / 1'000'000.0;
  statistics_->recordRoundTrip(milliseconds);
  // Whole microseconds, with the rest cut off: 12.3456 ms becomes 12,345. Larger values are held
  // at the 32-bit maximum, since converting an out-of-range double to an integer is undefined. The
  // next ping carries the result.
  const double microseconds = std::trunc(milliseconds * 1000.0);
  lastRoundTrip_ = microseconds >= 4'294'967'295.0 ? std::numeric_limits<std::uint32_t>::max()
                   : microseconds <= 0             ? 0
                                                   : static_cast<std::uint32_t>(microseconds);
}

void HostSession::handleVideo(const VideoPacket& packet) {
  // A delta frame can't be shown without the keyframe it builds on. The flag starts true, so
  // everything before the first keyframe is dropped.
  if (awaitingKeyframe_ && !packet.isKeyframe) return;
  // With four frames still in the decoder, the next delta frame is skipped, while a keyframe is
  // handed over even then because it needs no earlier frame.
  if (!packet.isKeyframe && decoder_.framesInFlight() >= decodeBacklogLimit) {
    // Decoding fell behind: skip to the next keyframe. The frames already
    // handed over still decode; nothing after them depends on skipped ones.
    awaitingKeyframe_ = true;
    channel_->send(HostMessage::RequestKeyframe{});
    return;
  }
  const TimePoint received = queue_.clock().now();
  const std::uint64_t generation = decoderGeneration_;
  const auto bytes = static_cast<std::int64_t>(packet.data.size());
  std::string label = packet.codec == VideoCodec::hevc ? "HEVC" : "H.264";
  const double hostMilliseconds = packet.hostLatencyMicroseconds / 1000.0;
  try {
    // Runs on the decoder's thread: it touches only the locked statistics
    // and hops to the session's queue for the event and for recovery. It
    // never holds the session itself, so the session (and with it the
    // decoder, which waits for this thread) is never released here.
    decoder_.decodeAsync(packet, [weak = weak_from_this(), statistics = statistics_, received, generation, bytes,
                                  label = std::move(label), hostMilliseconds, anchor = queue_.anchor(),
                                  &clock = queue_.clock()](std::optional<ImageBuffer> image, std::int32_t) {
      if (image) {
        statistics->recordUpdate(bytes, clock.now() - received, Duration::zero(), {{label, 1}});
        statistics->recordHostMilliseconds(hostMilliseconds);
        // The frame event is yielded from the session's queue, so the
        // consumer is only ever woken there.
        anchor->post([weak, frame = VideoFrame{std::move(*image)}] {
          if (auto self = weak.lock()) self->events_.yield(RemoteSessionEvent::VideoFrame{frame});
        });
        return;
      }
      anchor->post([weak, generation] {
        if (auto self = weak.lock()) self->keyframeRecovery(generation);
      });
    });
    // A recovery started by the callback is posted to this queue, so it can only run after this
    // line, and the true it sets is not overwritten here.
    awaitingKeyframe_ = false;
  } catch (const Failure<VideoDecoderError>&) {
    keyframeRecovery(generation);
  }
}

// Failures of one generation cause a single recovery. If two frames of generation 4 fail, the
// first call moves on to 5 and requests a keyframe; the second still carries 4 and returns. A late
// failure therefore doesn't invalidate the decoder again after the new keyframe has gone in.
void HostSession::keyframeRecovery(std::uint64_t generation) {
  if (decoderGeneration_ != generation || isClosed_) return;
  decoderGeneration_ = generation + 1;
  awaitingKeyframe_ = true;
  decoder_.invalidate();
  channel_->send(HostMessage::RequestKeyframe{});
}

asio::awaitable<void> HostSession::watchdog() {
  // The time between construction and start must not count as silence.
  lastPong_ = contactClock_.now();
  bool cancelled = false;
  while (!isClosed_ && !cancelled) {
    // With checks exactly 500 ms apart and the last pong at 0 s, the check at 3.0 s still passes,
    // as the limit must be exceeded, and the one at 3.5 s closes the session.
    if (contactClock_.now() - lastPong_ > contactTimeout) {
      closeNow("Lost contact with the Mac");
      break;
    }
    channel_->send(HostMessage::Ping{uptimeNanoseconds(), lastRoundTrip_});
    const SleepResult slept = co_await sleepFor(pingInterval);
    cancelled = slept == SleepResult::cancelled;  // a cancelled sleep ends the loop at the next check
  }
}

// ---- Sending

asio::awaitable<void> HostSession::send(RemoteInput input) {
  return onQueue<void>([](std::shared_ptr<HostSession> s, RemoteInput in) -> asio::awaitable<void> {
    // Input that arrives after the end is dropped without an error, as are magnify gestures and
    // clipboard images when the feature wasn't negotiated.
    if (s->isClosed_) co_return;
    if (const auto* p = std::get_if<RemoteInput::Pointer>(&in.value)) {
      s->channel_->send(HostMessage::Pointer{p->x, p->y, p->buttons});
    } else if (const auto* sc = std::get_if<RemoteInput::Scroll>(&in.value)) {
      s->channel_->send(
          HostMessage::Scroll{sc->x, sc->y, static_cast<float>(sc->deltaX), static_cast<float>(sc->deltaY), sc->phase});
    } else if (const auto* k = std::get_if<RemoteInput::Key>(&in.value)) {
      s->channel_->send(HostMessage::Key{k->keysym.rawValue, k->isDown});
    } else if (const auto* m = std::get_if<RemoteInput::Magnify>(&in.value)) {
      if (s->features_.contains(HostFeatures::magnifyGestures)) {
        s->channel_->send(HostMessage::Magnify{m->x, m->y, static_cast<float>(m->delta), m->phase});
      }
    } else if (const auto* c = std::get_if<RemoteInput::Clipboard>(&in.value)) {
      s->channel_->send(HostMessage::Clipboard{c->text});
    } else if (const auto* image = std::get_if<RemoteInput::ClipboardImage>(&in.value)) {
      if (!s->features_.contains(HostFeatures::clipboardImages) ||
          static_cast<std::int64_t>(image->data.size()) > ClipboardImages::maximumBytes) {
        co_return;
      }
      // Incremented before use, so the first image is transfer 1. `image` points into `in`, which
      // lives in this coroutine's frame and so stays valid while the send is awaited.
      const std::uint32_t transfer = ++s->imageTransfers_;
      co_await s->channel_->sendClipboardImage(image->data, image->type, transfer);
    }
  }(shared_from_this(), std::move(input)));
}

asio::awaitable<bool> HostSession::sendCameraVideo(VideoPacket packet) {
  return onQueue<bool>([](std::shared_ptr<HostSession> s, VideoPacket p) -> asio::awaitable<bool> {
    // The size of the new packet doesn't count: with 524,287 bytes waiting it is still accepted,
    // with 524,288 it is dropped.
    if (s->channel_->pendingBytes() >= cameraBacklogLimit) co_return false;
    s->channel_->send(HostMessage::CameraVideo{std::move(p)});
    co_return true;
  }(shared_from_this(), std::move(packet)));
}

asio::awaitable<void> HostSession::cameraStopped() {
  return onQueue<void>([](std::shared_ptr<HostSession> s) -> asio::awaitable<void> {
    s->channel_->send(HostMessage::CameraStopped{});
    co_return;
  }(shared_from_this()));
}

asio::awaitable<void> HostSession::sendMicrophoneAudio(AudioPacket packet) {
  return onQueue<void>([](std::shared_ptr<HostSession> s, AudioPacket p) -> asio::awaitable<void> {
    s->channel_->send(HostMessage::MicrophoneAudio{std::move(p)});
    co_return;
  }(shared_from_this(), std::move(packet)));
}

// ---- Handlers

void HostSession::setCameraKeyframeHandler(std::function<void()> handler) {
  onActor([h = std::move(handler)](HostSession& s) { s.cameraKeyframeHandler_ = h; });
}

void HostSession::setAudioHandler(std::function<void(const AudioPacket&)> handler) {
  onActor([h = std::move(handler)](HostSession& s) { s.audioHandler_ = h; });
}

void HostSession::setMicrophoneDemandHandler(std::function<void(bool)> handler) {
  onActor([h = std::move(handler)](HostSession& s) {
    s.microphoneDemandHandler_ = h;
    // Storing the handler and reporting the last demand happen in one step on the queue, so no new
    // demand can fall between them.
    if (h) h(s.microphoneWanted_);
  });
}

void HostSession::setNoticeHandler(std::function<void(const std::optional<std::string>&)> handler) {
  onActor([h = std::move(handler)](HostSession& s) {
    s.noticeHandler_ = h;
    if (h) h(s.notice_);
  });
}

void HostSession::setMacSetupHandler(std::function<void(const std::vector<MacSetupItem>&)> handler) {
  onActor([h = std::move(handler)](HostSession& s) {
    s.macSetupHandler_ = h;
    if (h && s.macSetup_) h(*s.macSetup_);
  });
}

// ---- Files

asio::awaitable<std::string> HostSession::sendFile(std::filesystem::path file, std::string name,
                                                   std::function<void(double)> progress) {
  // The host's answer can come during the upload or after it. During it, deliverFileOutcome parks
  // the answer in fileOutcomes_ and cancels the upload; after it, the answer goes to the reply
  // registered in fileReplies_.
  return onQueue<std::string>([](std::shared_ptr<HostSession> s, std::filesystem::path f, std::string n,
                                 std::function<void(double)> report) -> asio::awaitable<std::string> {
    if (!s->features_.contains(HostFeatures::fileTransfer)) {
      fail("This Mac's " + std::string(Branding::hostAppName) + " doesn't accept files");
    }
    if (s->isClosed_) raise(FileTransferError::interrupted());
    // fileSending_ stays set until the host's answer is in, not just until the bytes are sent, so
    // a second file is refused for that whole time.
    if (s->fileSending_) fail("Another file is still being sent");
    const std::uint32_t transfer = ++s->fileTransfers_;  // wraps from 4,294,967,295 to 0
    // The upload is a task of its own, so an answer can cancel it.
    TaskHandle<> upload =
        spawn(s->queue_, s->channel_->sendFile(std::move(f), std::move(n), transfer, std::move(report)));
    s->fileSending_ = FileSending{transfer, upload};
    std::exception_ptr uploadError;
    try {
      co_await upload.wait();
    } catch (...) {
      uploadError = std::current_exception();
    }
    // Each exit from here on goes through finish, which clears fileSending_ so that the next file
    // can be sent.
    auto finish = [&](Outcome outcome) -> std::string {
      s->fileSending_.reset();
      if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
      return std::get<std::string>(std::move(outcome));
    };
    // Looked up before uploadError is considered: a parked answer cancels the upload, so that
    // error would only report the cancellation and hide what the host said.
    if (auto parked = s->fileOutcomes_.find(transfer); parked != s->fileOutcomes_.end()) {
      Outcome outcome = std::move(parked->second);
      s->fileOutcomes_.erase(parked);
      co_return finish(std::move(outcome));
    }
    if (uploadError) co_return finish(uploadError);
    // closeNow fails only the replies already registered. One registered after the close would get
    // no answer, and this call would go on waiting.
    if (s->isClosed_) {
      co_return finish(std::make_exception_ptr(Failure<FileTransferError>(FileTransferError::interrupted())));
    }
    OnceCompletion<std::string> reply;
    // No await separates the lookup above from this registration, so on the serial queue no answer
    // can slip in between and be missed.
    s->fileReplies_.emplace(transfer, reply);
    std::exception_ptr replyError;
    std::string saved;
    try {
      saved = co_await reply.wait();
    } catch (...) {
      replyError = std::current_exception();
    }
    s->fileReplies_.erase(transfer);
    if (replyError) co_return finish(replyError);
    co_return finish(std::move(saved));
  }(shared_from_this(), std::move(file), std::move(name), std::move(progress)));
}

void HostSession::deliverFileOutcome(std::uint32_t transfer, Outcome outcome) {
  if (auto waiting = fileReplies_.find(transfer); waiting != fileReplies_.end()) {
    OnceCompletion<std::string> reply = waiting->second;
    fileReplies_.erase(waiting);
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
      reply.fail(*error);
    } else {
      reply.complete(std::get<std::string>(std::move(outcome)));
    }
    return;
  }
  // Only the upload in progress can still look for its answer; an answer for
  // any other transfer number would never be collected, so it is not kept.
  if (!fileSending_ || fileSending_->transfer != transfer) return;
  // Stored before the cancel, so that sendFile finds the answer when its wait for the upload ends.
  fileOutcomes_[transfer] = std::move(outcome);
  fileSending_->task.cancel();  // an early answer (typically a refusal) stops the upload
}

}  // namespace tarnwick
