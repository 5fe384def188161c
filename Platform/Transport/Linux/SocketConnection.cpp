/*
 * Carries one TCP connection, plain or through TLS, over asio. Work runs on the core's strand,
 * where a phase steers it: begin() connects or takes over the accepted socket, driveHandshake()
 * runs TLS, and becomeReady() opens both directions. Sent content passes from the outbox through
 * staging and the pump's outbound buffer to inFlight, and its completion moves along with it.
 * Received bytes land in the pump's inbound buffer, and pumpReads() decrypts them into the waiting
 * receives. The outbox, the suite and the remote endpoint are also reached from callers' threads
 * and have locks.
 */
#include "Platform/Transport/Linux/SocketConnection.h"

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <deque>
#include <mutex>

#include "Base/ReportedState.h"
#include "Base/StrandQueue.h"
#include "Base/ThreadSafety.h"
#include "Platform/Transport/Linux/SocketErrors.h"
#include "Platform/Transport/Linux/TlsPump.h"

namespace tarnwick {

namespace {

using asio::ip::tcp;

// Plaintext up to this size is gathered with its neighbours into one TLS
// record, so small messages do not each cost a record and a system call.
constexpr std::size_t smallSend = 2048;
// This is also the largest plaintext a TLS 1.2 record may carry, so a full staging buffer still
// fits into one record.
constexpr std::size_t stagingLimit = 16 * 1024;
// Ciphertext kept ready beyond what the socket has taken; bounds the memory
// a large send occupies and keeps the sender's count honest.
constexpr std::size_t cipherBudget = 256 * 1024;
// The most one socket read takes at once.
constexpr std::size_t readChunk = 256 * 1024;
// Ciphertext read ahead of the receives, at most (plus one read).
constexpr std::size_t readAheadLimit = 1024 * 1024;
// A receive reserves up to this much at once; beyond it, the buffer grows
// as data arrives, so an announced size alone cannot claim much memory.
constexpr std::size_t receiveReserve = 4 * 1024 * 1024;

// One send() on its way from the outbox to encryption. The completion leaves it once the content
// is staged or fully encrypted, and travels on in the completion lists.
struct Outgoing {
  ByteBuffer content;
  SendContext context = SendContext::defaultMessage;
  SendCompletion completion;
};

// One waiting receive. The storage in data may be larger than what has arrived; filled counts the
// real bytes, and pumpReads() trims to it before completing.
struct Receive {
  std::size_t minimum = 0;
  std::size_t maximum = 0;
  std::vector<std::uint8_t> data;
  std::size_t filled = 0;
  ReceiveCompletion completion;
};

// Handlers that come back late check this before they act. In closing, no new work is taken while
// the last bytes go out and the peer is drained. Nothing leaves closed again, while waitWith()
// goes back to idle.
enum class Phase { idle, connecting, handshaking, open, closing, closed };

}  // namespace

struct SocketConnection::Core : std::enable_shared_from_this<Core> {
  Core(asio::io_context& context, tcp::socket s, const NetworkInterfaces* ifs, std::optional<NetworkEndpoint> target,
       TransportParameters p, std::shared_ptr<TlsContext> t, ServiceResolver* services)
      : context(context),
        strand(asio::make_strand(context)),
        socket(std::move(s)),
        resolver(strand),
        timer(strand),
        interfaces(ifs),
        target(std::move(target)),
        parameters(std::move(p)),
        pump(std::move(t)),
        services(services) {}

  // ---- Reports -----------------------------------------------------------

  // Runs `task` on the connection's queue; before start, right here.
  void deliver(UniqueFunction<void()> task) {
    // Before start there is no anchor and the task runs on the calling thread: a send() refused
    // after an early cancel() completes inside the call itself.
    if (auto a = states.anchor()) {
      a->post(std::move(task));
    } else {
      task();
    }
  }
  void report(ConnectionState next) { states.report(std::move(next)); }
  bool isCancelled() const { return states.isCancelled(); }
  void complete(SendCompletion completion, std::optional<TransportError> error) {
    if (!completion) return;
    deliver([c = std::move(completion), error]() mutable { c(error); });
  }
  void complete(Receive& r, ReceivedData result) {
    deliver([c = std::move(r.completion), result = std::move(result)]() mutable { c(std::move(result)); });
  }

  // ---- Start -------------------------------------------------------------

  void begin() {
    // A cancel may have reached the strand first. It has then closed the socket and completed the
    // queued work, and connecting now would bring a finished connection back.
    if (isCancelled()) return;
    report(ConnectionState::preparing());
    armConnectTimer();
    if (!target) {  // accepted
      setRemote();
      startTransportSecurity();
      return;
    }
    phase = Phase::connecting;
    if (const auto* service = target->service()) return resolveService(*service);
    const auto* hostPort = target->hostPort();
    if (const auto* name = std::get_if<NetworkEndpoint::Name>(&hostPort->host)) {
      resolver.async_resolve(name->name, std::to_string(hostPort->port),
                             asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec, auto results) {
                               // The connect timer or a cancel may have ended the attempt while
                               // this handler was on its way; the socket is closed by then and
                               // must not be connected.
                               if (self->phase != Phase::connecting) return;
                               if (ec) return self->waitWith(resolutionError(ec));
                               std::vector<tcp::endpoint> list(results.begin(), results.end());
                               self->connect(std::move(list));
                             }));
      return;
    }
    connect({socketAddressOf(*hostPort)});
  }

  // An advertised service: its host's addresses and port come from DNS-SD.
  // Resolution runs on a queue of its own and hops back to the strand.
  void resolveService(const NetworkEndpoint::Service& service) {
    if (!services) return waitWith(TransportError::other("Services can't be looked up here: no DNS-SD resolver"));
    if (!resolveQueue) resolveQueue = std::make_unique<StrandQueue>(context, "Transport.resolve");
    // Held weakly, so that a lookup under way doesn't by itself keep the core alive.
    std::weak_ptr<Core> weak = shared_from_this();
    pendingResolution = services->resolve(service, *resolveQueue, [weak](ServiceResolution result) {
      auto self = weak.lock();
      if (!self) return;
      // Posted, so this runs after resolveService() has stored pendingResolution, even if the
      // result comes at once. An empty pendingResolution means that the lookup was given up or
      // already answered.
      asio::post(self->strand, [self, result = std::move(result)] {
        if (self->phase != Phase::connecting || !self->pendingResolution) return;
        self->pendingResolution.reset();
        if (const auto* error = std::get_if<DiscoveryError>(&result)) {
          return self->waitWith(TransportError::other(error->description()));
        }
        const auto& found = std::get<ResolvedService>(result);
        std::vector<tcp::endpoint> list;
        for (const auto& host : found.addresses) {
          // Only literal addresses become endpoints here; a name would need another lookup.
          if (std::holds_alternative<NetworkEndpoint::Name>(host)) continue;
          list.push_back(socketAddressOf(NetworkEndpoint::HostPort{host, found.port}));
        }
        if (list.empty()) return self->waitWith(TransportError::other("The service has no address"));
        self->connect(std::move(list));
      });
    });
  }

  void connect(std::vector<tcp::endpoint> endpoints) {
    // Tries the endpoints in turn until one connects, so an unreachable address doesn't end the
    // attempt while others remain.
    asio::async_connect(
        socket.get(), endpoints,
        asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec, const tcp::endpoint&) {
          if (self->phase != Phase::connecting) return;
          if (ec) return self->waitWith(transportErrorOf(ec));
          self->setRemote();
          // The interface is looked at on the connected socket, before any TLS byte or content of
          // the caller is sent over it.
          if (self->interfaces && usesProhibitedInterface(self->socket.get(), self->parameters, *self->interfaces)) {
            return self->waitWith(
                TransportError::posix(ENETUNREACH, "The connection's network interface is not allowed"));
          }
          self->startTransportSecurity();
        }));
  }

  // One limit covers lookup, connect and handshake, as the timer isn't armed again in between.
  // Running out while connecting leads to waiting, during the handshake to failed; zero or less
  // means no limit. An expiry already queued when becomeReady() cancels the timer still arrives
  // without an error, and then matches neither phase.
  void armConnectTimer() {
    if (parameters.tcp.connectionTimeoutSeconds <= 0) return;
    timer.expires_after(std::chrono::seconds(parameters.tcp.connectionTimeoutSeconds));
    timer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
      if (ec) return;
      if (self->phase == Phase::connecting || self->phase == Phase::idle) {
        self->waitWith(TransportError::posix(ETIMEDOUT));
      } else if (self->phase == Phase::handshaking) {
        self->fail(TransportError::posix(ETIMEDOUT));
      }
    }));
  }

  // Keeps the earlier value when the socket can't name its peer any more, such as the one noted
  // when the connection was accepted.
  void setRemote() {
    auto endpoint = socket.remoteEndpoint();
    if (!endpoint) return;
    MutexLock lock(stateMutex);
    remote = std::move(endpoint);
  }

  void startTransportSecurity() {
    socket.prepare(parameters.tcp);
    if (pump.isPlain()) return becomeReady();
    phase = Phase::handshaking;
    // A server speaks second: its TLS state is made when the client's first
    // bytes arrive, so a peer that connects and says nothing costs little
    // more than its socket.
    if (pump.isServer()) return readSocket();
    driveHandshake();
  }

  // Takes the handshake one step further with the bytes at hand; received() calls it again as more
  // arrive. Writing comes before the result is looked at, because the last step can leave bytes
  // that the peer still needs.
  void driveHandshake() {
    const TlsPump::Handshake step = pump.handshake();
    writeSocket();
    if (step == TlsPump::Handshake::done) return becomeReady();
    if (step == TlsPump::Handshake::wantRead) {
      // Once the peer has ended its side, readSocket() starts nothing, so without this check the
      // handshake would stall.
      if (peerEnded)
        return fail(TransportError::posix(ECONNRESET, "The peer closed the connection during the TLS handshake"));
      return readSocket();
    }
    // Send the alert OpenSSL wrote, then report.
    fail(TransportError::tls(takeOpenSslErrors("The TLS handshake failed")), true);
  }

  // Sends made earlier are still in the outbox, and application data may have arrived together
  // with the last handshake bytes. Both directions are therefore pumped now instead of waiting for
  // an event that may not come.
  void becomeReady() {
    timer.cancel();
    phase = Phase::open;
    handshakeSlot.reset();
    if (!pump.isPlain()) {
      MutexLock lock(stateMutex);
      suite = pump.cipherSuite();
    }
    report(ConnectionState::ready());
    pumpWrites();
    readAhead();
    pumpReads();
  }

  // Gives up the attempt without failing the connection: queued sends and receives stay, and a
  // later cancel completes them with ECANCELED.
  void waitWith(TransportError error) {
    timer.cancel();
    resolver.cancel();
    pendingResolution.reset();
    socket.close();
    phase = Phase::idle;
    report(ConnectionState::waiting(error));
  }

  // ---- Sending -----------------------------------------------------------

  void enqueue(Outgoing item) {
    // The item is moved from only when it is accepted, so a refused one still has its completion
    // once the lock is released.
    bool refused = false;
    {
      std::lock_guard lock(sendMutex);
      refused = sendingClosed;
      if (!refused) {
        outbox.push_back(std::move(item));
        // One posted task serves many sends: of five made before it runs, the first posts it and
        // the other four just queue. The task clears the flag before it pumps, so a send that
        // comes in meanwhile posts again and isn't missed.
        if (kickPosted) return;
        kickPosted = true;
      }
    }
    if (refused) return complete(std::move(item.completion), refusal());
    asio::post(strand, [self = shared_from_this()] {
      {
        std::lock_guard lock(self->sendMutex);
        self->kickPosted = false;
      }
      self->pumpWrites();
    });
  }

  TransportError refusal() const {
    return isCancelled() ? TransportError::posix(ECANCELED) : TransportError::posix(EPIPE);
  }

  // Encrypts queued content while the ciphertext budget allows.
  void pumpWrites() {
    if (phase != Phase::open) return;
    // Each turn stages the next content, empties staging, or encrypts up to one budget of a large
    // content. A content of 1 MiB takes four encrypting turns; each one fills the budget and ends
    // the loop, and the write's handler calls again for the next. Its completion moves on after
    // the last turn.
    while (pump.outbound().size() < cipherBudget) {
      if (!current) {
        // A batch holds this lock throughout, so the strand waits here until all its sends are
        // queued.
        std::lock_guard lock(sendMutex);
        if (outbox.empty()) break;
        current = std::move(outbox.front());
        outbox.pop_front();
        currentOffset = 0;
      }
      const std::size_t left = current->content.size() - currentOffset;
      // An empty content takes this way too: it adds no bytes, but its completion keeps its place
      // in line.
      if (left <= smallSend && staging.size() + left <= stagingLimit) {
        staging.insert(staging.end(), current->content.data() + currentOffset, current->content.end());
        stagedCompletions.push_back(std::move(current->completion));
      } else if (!staging.empty()) {
        // Reached by a large content, or by a small one that no longer fits. What is staged came
        // first and must be encrypted first; the next turn then looks at the same content again.
        // With 16,000 bytes staged, 500 more would pass 16,384, so the 500 start a new record.
        flushStaging();
        continue;
      } else {
        const std::size_t n = std::min(left, cipherBudget);
        encrypt(current->content.data() + currentOffset, n);
        currentOffset += n;
        if (currentOffset < current->content.size()) continue;
        pendingCompletions.push_back(std::move(current->completion));
      }
      const bool final = current->context == SendContext::finalMessage;
      current.reset();
      if (final) {
        // Staged data has to be encrypted before closeSending() writes the close_notify, or it
        // would follow the end of the stream.
        flushStaging();
        closeSending();
        break;
      }
    }
    flushStaging();
    writeSocket();
  }

  void flushStaging() {
    // Completions move on even when no bytes are staged, since empty contents leave nothing else
    // behind.
    if (staging.empty() && stagedCompletions.empty()) return;
    if (!staging.empty()) encrypt(staging.data(), staging.size());
    staging.clear();
    for (auto& c : stagedCompletions) pendingCompletions.push_back(std::move(c));
    stagedCompletions.clear();
  }

  void encrypt(const std::uint8_t* data, std::size_t size) { pump.encrypt(data, size); }

  // A final message was encrypted: nothing more is sent after it.
  void closeSending() {
    std::vector<Outgoing> refused;
    {
      std::lock_guard lock(sendMutex);
      sendingClosed = true;
      refused.assign(std::make_move_iterator(outbox.begin()), std::make_move_iterator(outbox.end()));
      outbox.clear();
    }
    // Completed outside the lock, with EPIPE: these contents were queued behind the final message.
    for (auto& item : refused) complete(std::move(item.completion), TransportError::posix(EPIPE));
    sendCloseNotify();
  }

  void sendCloseNotify() {
    pump.closeNotify();
    // The shutdown itself is left to writeSocket(), which does it when nothing remains to be
    // written. The peer so gets the data and the close_notify first.
    shutdownAfterWrite = true;
  }

  // Writes all the ciphertext at hand, one write at a time. Swapping the buffers lets encryption
  // go on filling the pump's while asio reads inFlight, which must not change until the handler
  // has run.
  void writeSocket() {
    if (writing || phase == Phase::closed) return;
    if (pump.outbound().empty()) {
      if (!pendingCompletions.empty()) {  // empty contents
        for (auto& c : pendingCompletions) complete(std::move(c), std::nullopt);
        pendingCompletions.clear();
      }
      if (shutdownAfterWrite) shutdownSending();
      return;
    }
    writing = true;
    inFlight.swap(pump.outbound());
    pump.outbound().clear();
    inFlightCompletions.swap(pendingCompletions);
    asio::async_write(socket.get(), asio::buffer(inFlight),
                      asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec, std::size_t) {
                        self->writing = false;
                        self->inFlight.clear();
                        auto done = std::move(self->inFlightCompletions);
                        self->inFlightCompletions.clear();
                        if (ec) {
                          for (auto& c : done) self->complete(std::move(c), self->errorAfter(ec));
                          return self->socketFailed(ec);
                        }
                        for (auto& c : done) self->complete(std::move(c), std::nullopt);
                        // While open, pumpWrites() refills the buffer from the outbox. While
                        // closing, only what is already encrypted goes out, and then the shutdown
                        // follows.
                        if (self->phase == Phase::open) {
                          self->pumpWrites();
                        } else {
                          self->writeSocket();
                        }
                      }));
  }

  void shutdownSending() {
    shutdownAfterWrite = false;
    socket.shutdownSending();
  }

  // ---- Receiving ---------------------------------------------------------

  // Waits until the socket is readable, then reads what has arrived into
  // storage of that size: a peer that sends nothing (one that never finishes
  // its handshake) makes the connection hold no read buffer.
  void readSocket() {
    // One wait at a time, and none after the end of the stream. A deferred error stops reading
    // too, until a receive runs out of data and pumpReads() reports it.
    if (reading || peerEnded || (deferredError && phase == Phase::open) || !socket.isOpen()) return;
    reading = true;
    socket.get().async_wait(tcp::socket::wait_read,
                            asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
                              self->reading = false;
                              if (ec) return self->received(ec, 0);
                              self->readArrived();
                            }));
  }

  void readArrived() {
    if (phase == Phase::closed || !socket.isOpen()) return;
    std::error_code ec;
    const std::size_t n = socket.readArrived(pump.inbound(), readChunk, ec);
    // A socket can be reported readable and still have nothing to read; that is no failure, so the
    // wait starts again.
    if (ec == asio::error::would_block || ec == asio::error::try_again) return readSocket();
    received(ec, n);
  }

  void received(std::error_code ec, std::size_t n) {
    if (phase == Phase::closing) {  // draining after an orderly cancel
      if (ec) return closeSocket();
      // The bytes just read were not committed, so they are discarded and the next read can use
      // their room.
      return readSocket();
    }
    if (phase == Phase::closed) return;
    if (ec && !isEndOfStream(ec)) {
      // Read ahead with no receive waiting: the error belongs to the next
      // receive that finds no more data, as if it had read it itself.
      if (phase == Phase::open && receives.empty()) {
        deferredError = ec;
        return;
      }
      return socketFailed(ec);
    }
    if (ec) {
      // The end of the socket is no failure here: data buffered before it still has to be handed
      // out, and pumpReads() reports the end after it.
      peerEnded = true;
    } else {
      pump.inbound().commit(n);
    }
    if (phase == Phase::handshaking) return driveHandshake();
    if (phase != Phase::open) return;
    readAhead();
    pumpReads();
  }

  // Keeps a socket read outstanding while little ciphertext is buffered, so
  // the next record is already here when a receive comes for it.
  void readAhead() {
    // Above the limit nothing more is read until a receive has used up what is buffered. Meanwhile
    // TCP's flow control holds the sender back.
    if (pump.inbound().size() < readAheadLimit) readSocket();
  }

  // Hands decrypted bytes to waiting receives.
  void pumpReads() {
    while (phase == Phase::open && !receives.empty()) {
      Receive& r = receives.front();
      for (;;) {
        // Done once the minimum is there and no more plaintext is at hand or fits. A receive for 1
        // to 4096 bytes that finds 300 completes with 300 instead of waiting for more.
        if (r.filled >= r.minimum && !(r.filled < r.maximum && hasPlaintext())) break;
        if (r.data.size() == r.filled) {
          // The storage doubles as it fills, up to the maximum: a receive for 10 MiB grows from 4
          // to 8 to 10 MiB, and one for 100 bytes gets its 100 at once.
          r.data.resize(std::min(r.maximum, std::max<std::size_t>(r.filled * 2, std::min(r.maximum, receiveReserve))));
        }
        const int n = decrypt(r.data.data() + r.filled, r.data.size() - r.filled);
        if (n > 0) {
          r.filled += static_cast<std::size_t>(n);
          continue;
        }
        if (n == 0 || (n == TlsPump::wantRead && peerEnded)) {  // close_notify, or the peer closed its side
          // This stays set and makes decrypt() return 0, so later receives end at once as well. A
          // receive for at least 10 bytes that has got 6 completes with those 6 and the end mark.
          streamEnded = true;
          break;
        }
        // Each way out of here must return at once: a failure empties receives, and r refers into
        // it. After an ordinary wantRead the partly filled receive stays at the front and goes on
        // when more bytes arrive.
        if (n == TlsPump::wantRead) return deferredError ? socketFailed(*deferredError) : readSocket();
        return fail(TransportError::tls(takeOpenSslErrors("The TLS connection failed")));
      }
      r.data.resize(r.filled);
      complete(r, ReceivedData{ByteBuffer(std::move(r.data)), streamEnded, std::nullopt});
      receives.pop_front();
    }
  }

  bool hasPlaintext() const { return !streamEnded && pump.hasPlaintext(); }

  // > 0 bytes read; 0 at the end of the stream; TlsPump::wantRead or TlsPump::failure.
  int decrypt(std::uint8_t* into, std::size_t room) { return streamEnded ? 0 : pump.decrypt(into, room); }

  // ---- Failure and cancellation -----------------------------------------

  std::optional<TransportError> errorAfter(std::error_code ec) const {
    // Closing the socket makes its pending operations end with operation_aborted, which callers
    // get to see as a cancellation.
    if (isCancelled() || ec == asio::error::operation_aborted) return TransportError::posix(ECANCELED);
    return transportErrorOf(ec);
  }

  void socketFailed(std::error_code ec) {
    // The outcome was reported when closing began, so an error while draining only ends the wait
    // for the peer.
    if (phase == Phase::closing) return closeSocket();
    if (phase == Phase::closed) return;
    if (phase == Phase::handshaking && isEndOfStream(ec)) {
      return fail(TransportError::posix(ECONNRESET, "The peer closed the connection during the TLS handshake"));
    }
    fail(*errorAfter(ec));
  }

  // Ends the connection with `error`; outstanding work completes with it.
  void fail(TransportError error, bool flushFirst = false) {
    // The first outcome stands: once the connection is closing or closed, a further error changes
    // nothing.
    if (phase == Phase::closed || phase == Phase::closing) return;
    report(ConnectionState::failed(error));
    failOutstanding(error);
    if (flushFirst && (writing || !pump.outbound().empty())) {
      // Let the alert reach the peer, then close.
      phase = Phase::closing;
      shutdownAfterWrite = true;
      writeSocket();
      armDrainTimer();
      readSocket();
      return;
    }
    closeSocket(error);
  }

  // Completes the receives and the content not yet fully encrypted; a large content cut off midway
  // counts as unsent. pendingCompletions and inFlightCompletions are left alone, because their
  // bytes may still go out: the write's handler or closeSocket() settles them. The outbox is
  // swapped out under the lock, so the completions run without holding it.
  void failOutstanding(const TransportError& error) {
    for (auto& r : receives) complete(r, ReceivedData{{}, false, error});
    receives.clear();
    std::deque<Outgoing> queued;
    {
      std::lock_guard lock(sendMutex);
      sendingClosed = true;
      queued.swap(outbox);
    }
    if (current) complete(std::move(current->completion), error);
    current.reset();
    for (auto& c : stagedCompletions) complete(std::move(c), error);
    stagedCompletions.clear();
    staging.clear();
    for (auto& item : queued) complete(std::move(item.completion), error);
  }

  void cancelOrderly() {
    // A repeated cancel, such as the destructor's after an explicit one, leaves a drain under way
    // undisturbed.
    if (isCancelled()) return;
    report(ConnectionState::cancelled());
    failOutstanding(TransportError::posix(ECANCELED));
    resolver.cancel();
    pendingResolution.reset();
    // Before the connection is open, or while a failed handshake flushes its alert, there is no
    // session to wind down, so the socket closes at once.
    if (phase != Phase::open) return closeSocket();
    // Orderly: close_notify after what is being written, shut down sending,
    // then read until the peer closes (at most drainMilliseconds), close.
    phase = Phase::closing;
    pump.closeNotify();
    shutdownAfterWrite = true;
    writeSocket();
    armDrainTimer();
    readSocket();
  }

  void armDrainTimer() {
    // Setting a new expiry cancels a wait still pending on the timer, so the connect limit and the
    // drain can share one.
    timer.expires_after(std::chrono::milliseconds(drainMilliseconds));
    timer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
      if (!ec) self->closeSocket();
    }));
  }

  void cancelForcefully() {
    // There is no check for an earlier cancel here, so forceCancel() after cancel() cuts the drain
    // short.
    report(ConnectionState::cancelled());
    failOutstanding(TransportError::posix(ECANCELED));
    resolver.cancel();
    pendingResolution.reset();
    socket.reset();
    closeSocket();
  }

  // Written-out content reports success; what never left reports `error`.
  void closeSocket(const TransportError& error = TransportError::posix(ECANCELED)) {
    // May run more than once; later calls find the lists empty. inFlight is not cleared here,
    // because an aborted write still refers to it until its handler has run.
    phase = Phase::closed;
    handshakeSlot.reset();
    timer.cancel();
    socket.close();
    for (auto& c : inFlightCompletions) complete(std::move(c), error);
    inFlightCompletions.clear();
    for (auto& c : pendingCompletions) complete(std::move(c), error);
    pendingCompletions.clear();
    pump.outbound().clear();
  }

  // ---- State -------------------------------------------------------------

  asio::io_context& context;
  asio::strand<asio::io_context::executor_type> strand;
  TcpSocket socket;
  tcp::resolver resolver;
  asio::steady_timer timer;
  const NetworkInterfaces* interfaces;
  std::optional<NetworkEndpoint> target;  // outgoing connections only
  TransportParameters parameters;
  TlsPump pump;               // the TLS records between the socket and the callers
  ServiceResolver* services;  // outgoing connections to a service only
  std::unique_ptr<StrandQueue> resolveQueue;
  std::unique_ptr<PendingResolution> pendingResolution;  // strand only

  ReportedState<ConnectionState> states;  // with the queue given at start
  mutable Mutex stateMutex;
  std::optional<std::uint16_t> suite TARNWICK_GUARDED_BY(stateMutex);
  std::optional<NetworkEndpoint> remote TARNWICK_GUARDED_BY(stateMutex);

  // Recursive, because a send() inside a batch locks it again on the same thread.
  std::recursive_mutex sendMutex;  // held for a whole batch
  std::deque<Outgoing> outbox;     // guarded by sendMutex
  bool sendingClosed = false;      // guarded by sendMutex
  bool kickPosted = false;         // guarded by sendMutex

  // Strand only.
  Phase phase = Phase::idle;
  // The content being encrypted and how far it has got. It stays between calls of pumpWrites()
  // when the budget runs out partway.
  std::optional<Outgoing> current;
  std::size_t currentOffset = 0;
  std::vector<std::uint8_t> staging;
  std::vector<SendCompletion> stagedCompletions;
  std::vector<SendCompletion> pendingCompletions;  // of the ciphertext in pump.outbound()
  std::vector<std::uint8_t> inFlight;
  std::vector<SendCompletion> inFlightCompletions;
  bool writing = false;
  bool shutdownAfterWrite = false;
  std::deque<Receive> receives;
  bool reading = false;
  bool peerEnded = false;                        // the socket reached its end
  std::optional<std::error_code> deferredError;  // a read-ahead failed
  bool streamEnded = false;                      // no more plaintext will come
  std::shared_ptr<void> handshakeSlot;           // accepted: held until ready or closed
};

SocketConnection::SocketConnection(asio::io_context& context, const NetworkInterfaces& interfaces,
                                   NetworkEndpoint remote, TransportParameters parameters,
                                   std::shared_ptr<TlsContext> tls, ServiceResolver* services)
    : core_(std::make_shared<Core>(context, asio::ip::tcp::socket(context), &interfaces, std::move(remote),
                                   std::move(parameters), std::move(tls), services)) {}

SocketConnection::SocketConnection(asio::io_context& context, asio::ip::tcp::socket socket,
                                   TransportParameters parameters, std::shared_ptr<TlsContext> tls,
                                   std::shared_ptr<void> handshakeSlot)
    : core_(std::make_shared<Core>(context, std::move(socket), nullptr, std::nullopt, std::move(parameters),
                                   std::move(tls), nullptr)) {
  // The missing target marks the connection as accepted, and begin() then skips connecting. The
  // remote endpoint is noted already here, so it can be asked for before start.
  core_->handshakeSlot = std::move(handshakeSlot);
  MutexLock lock(core_->stateMutex);
  core_->remote = core_->socket.remoteEndpoint();
}

// The posted task owns the core, so the orderly close goes on after this object is gone.
SocketConnection::~SocketConnection() { cancel(); }

void SocketConnection::setStateHandler(StateHandler handler) { core_->states.setHandler(std::move(handler)); }

void SocketConnection::start(SerialQueue& queue) {
  if (!core_->states.start(queue)) return;
  asio::post(core_->strand, [core = core_] { core->begin(); });
}

ConnectionState SocketConnection::state() const { return core_->states.current(); }

void SocketConnection::send(ByteBuffer content, SendContext context, SendCompletion completion) {
  core_->enqueue(Outgoing{std::move(content), context, std::move(completion)});
}

void SocketConnection::batch(UniqueFunction<void()> sends) {
  // The strand stops at this lock when it wants the next content, so `sends` must not wait for a
  // completion or anything else the strand has to do.
  std::lock_guard lock(core_->sendMutex);
  sends();
}

void SocketConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
  asio::post(core_->strand, [core = core_, minimum, maximum, c = std::move(completion)]() mutable {
    // A maximum below the minimum is raised to it: 10 and 4 ask for exactly 10 bytes.
    Receive r{minimum, std::max(minimum, maximum), {}, 0, std::move(c)};
    if (core->phase == Phase::closed || core->phase == Phase::closing || core->isCancelled()) {
      // The error the connection ended with; ECANCELED after a cancel.
      TransportError error = core->states.current().error.value_or(TransportError::posix(ECANCELED));
      return core->complete(r, ReceivedData{{}, false, std::move(error)});
    }
    core->receives.push_back(std::move(r));
    // Does nothing until the connection is open, so receives made earlier wait in their order.
    core->pumpReads();
  });
}

void SocketConnection::cancel() {
  asio::post(core_->strand, [core = core_] { core->cancelOrderly(); });
}

void SocketConnection::forceCancel() {
  asio::post(core_->strand, [core = core_] { core->cancelForcefully(); });
}

std::optional<std::uint16_t> SocketConnection::negotiatedCipherSuite() const {
  MutexLock lock(core_->stateMutex);
  return core_->suite;
}

std::optional<std::vector<std::uint8_t>> SocketConnection::exportKeyingMaterial(std::string_view label,
                                                                                std::size_t length) const {
  // The suite is set only when a TLS handshake has finished, so this one check covers calls that
  // come too early and connections without TLS.
  if (!negotiatedCipherSuite()) return std::nullopt;
  return core_->pump.exportKeyingMaterial(label, length);
}

std::optional<NetworkEndpoint> SocketConnection::remoteEndpoint() const {
  MutexLock lock(core_->stateMutex);
  return core_->remote;
}

}  // namespace tarnwick
