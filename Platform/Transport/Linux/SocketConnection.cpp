/*
 * Runs one TCP connection, with TLS or in plain mode, as a state machine on an Asio strand; the
 * public methods mostly post to that strand or take a mutex. Sends pass from the outbox through
 * staging or straight to encryption, gather in pendingCipher and move to inFlight for one socket
 * write at a time. Received bytes land in inbound, are decrypted on demand and fill the waiting
 * receives in order. Starting leads through lookup, connect and handshake to open, and every
 * ending goes through closeSocket, which settles the sends still unfinished.
 */
#include "Platform/Transport/Linux/SocketConnection.h"

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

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
#include "Platform/Transport/Linux/BufferBio.h"
#include "Platform/Transport/Linux/SocketErrors.h"

namespace tarnwick {

namespace {

using asio::ip::tcp;

// Plaintext up to this size is gathered with its neighbours into one TLS
// record, so small messages do not each cost a record and a system call.
constexpr std::size_t smallSend = 2048;
// A TLS record carries at most 16 KiB of plaintext, so a full staging buffer still fits in one.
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

struct Outgoing {
  ByteBuffer content;
  SendContext context = SendContext::defaultMessage;
  SendCompletion completion;
};

// Keeps filled <= data.size() <= maximum. The storage is sized ahead of the data and cut back to
// `filled` when the receive completes.
struct Receive {
  std::size_t minimum = 0;
  std::size_t maximum = 0;
  std::vector<std::uint8_t> data;
  std::size_t filled = 0;
  ReceiveCompletion completion;
};

// Phases normally advance in this order. Accepted connections skip connecting, plain ones skip
// handshaking, and waitWith() goes back to idle. Nothing leaves closed, and handlers that run late
// check the phase before they act.
enum class Phase { idle, connecting, handshaking, open, closing, closed };

}  // namespace

// Holds everything that asynchronous handlers touch. They capture a shared pointer to it, so it
// outlives the SocketConnection until the last handler has run.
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
        tls(std::move(t)),
        services(services) {}
  ~Core() {
    // SSL_free also frees the two BIOs given to SSL_set_bio, so rbio is freed by hand only in
    // plain mode, where no SSL object took it.
    if (ssl) SSL_free(ssl);
    if (plain && rbio) BIO_free(rbio);
  }

  // ---- Reports -----------------------------------------------------------

  // Runs `task` on the connection's queue; before start, right here.
  void deliver(UniqueFunction<void()> task) {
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
    // A cancel may have run on the strand between start() and this call.
    if (isCancelled()) return;
    report(ConnectionState::preparing());
    // Armed before the first asynchronous step, so one limit covers lookup, TCP connect and
    // handshake together.
    armConnectTimer();
    if (!target) {  // accepted
      setRemote(socket);
      startTransportSecurity();
      return;
    }
    phase = Phase::connecting;
    if (const auto* service = target->service()) return resolveService(*service);
    const auto* hostPort = target->hostPort();
    if (const auto* name = std::get_if<NetworkEndpoint::Name>(&hostPort->host)) {
      resolver.async_resolve(name->name, std::to_string(hostPort->port),
                             asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec, auto results) {
                               // Cancelling the resolver can't recall a handler that is already
                               // queued; the phase shows whether its result is still wanted.
                               if (self->phase != Phase::connecting) return;
                               if (ec) return self->waitWith(resolutionError(ec));
                               std::vector<tcp::endpoint> list(results.begin(), results.end());
                               self->connect(std::move(list));
                             }));
      return;
    }
    connect({toAsio(*hostPort)});
  }

  // An advertised service: its host's addresses and port come from DNS-SD.
  // Resolution runs on a queue of its own and hops back to the strand.
  void resolveService(const NetworkEndpoint::Service& service) {
    if (!services) return waitWith(TransportError::other("Services can't be looked up here: no DNS-SD resolver"));
    if (!resolveQueue) resolveQueue = std::make_unique<StrandQueue>(context, "Transport.resolve");
    // Weak, so that a lookup held by the core doesn't in turn keep the core alive.
    std::weak_ptr<Core> weak = shared_from_this();
    pendingResolution = services->resolve(service, *resolveQueue, [weak](ServiceResolution result) {
      auto self = weak.lock();
      if (!self) return;
      asio::post(self->strand, [self, result = std::move(result)] {
        // Cancelling and timing out reset pendingResolution, so a result posted just before that
        // is dropped here.
        if (self->phase != Phase::connecting || !self->pendingResolution) return;
        self->pendingResolution.reset();
        if (const auto* error = std::get_if<DiscoveryError>(&result)) {
          return self->waitWith(TransportError::other(error->description()));
        }
        const auto& found = std::get<ResolvedService>(result);
        std::vector<tcp::endpoint> list;
        for (const auto& host : found.addresses) {
          // A name would need a second lookup, so only numeric addresses are tried.
          if (std::holds_alternative<NetworkEndpoint::Name>(host)) continue;
          list.push_back(toAsio(NetworkEndpoint::HostPort{host, found.port}));
        }
        if (list.empty()) return self->waitWith(TransportError::other("The service has no address"));
        self->connect(std::move(list));
      });
    });
  }

  // Tries the endpoints in turn until one connects; the error that arrives is from the last
  // attempt. Failure leads to waiting, not failed, because no TLS exchange has begun.
  void connect(std::vector<tcp::endpoint> endpoints) {
    asio::async_connect(
        socket, endpoints,
        asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec, const tcp::endpoint&) {
          if (self->phase != Phase::connecting) return;
          if (ec) return self->waitWith(transportErrorOf(ec));
          self->setRemote(self->socket);
          // The local address, and with it the interface, is known only once the socket has
          // connected. TLS hasn't started, so nothing has been sent to the peer yet. Accepted
          // connections have no interface list and don't come this way.
          if (self->interfaces && usesProhibitedInterface(self->socket, self->parameters, *self->interfaces)) {
            return self->waitWith(
                TransportError::posix(ENETUNREACH, "The connection's network interface is not allowed"));
          }
          self->startTransportSecurity();
        }));
  }

  // Zero or less means no limit. Expiry before the handshake leaves the connection waiting, while
  // expiry during it fails the connection.
  void armConnectTimer() {
    if (parameters.tcp.connectionTimeoutSeconds <= 0) return;
    timer.expires_after(std::chrono::seconds(parameters.tcp.connectionTimeoutSeconds));
    timer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
      // Set when the wait is cancelled or when armDrainTimer() gives the timer a new deadline.
      if (ec) return;
      if (self->phase == Phase::connecting || self->phase == Phase::idle) {
        self->waitWith(TransportError::posix(ETIMEDOUT));
      } else if (self->phase == Phase::handshaking) {
        self->fail(TransportError::posix(ETIMEDOUT));
      }
    }));
  }

  void setRemote(const tcp::socket& s) {
    std::error_code ec;
    auto endpoint = s.remote_endpoint(ec);
    if (ec) return;
    std::lock_guard lock(stateMutex);
    remote = endpointOf(endpoint);
  }

  void startTransportSecurity() {
    applySocketOptions(socket, parameters.tcp);
    // Reads run only once the socket is readable; should it have nothing after
    // all, the read reports would_block instead of holding the strand.
    std::error_code ignored;
    socket.non_blocking(true, ignored);
    // Plain mode needs no outbound BIO, since encrypt() appends to pendingCipher itself. There is
    // no handshake either, so the connection is ready at once.
    if (!tls) {
      plain = true;
      rbio = makeInboundBio(inbound);
      becomeReady();
      return;
    }
    phase = Phase::handshaking;
    // A server speaks second: its TLS state (some 70 KiB with the library's
    // buffers) is made when the client's first bytes arrive, so a peer that
    // connects and says nothing costs little more than its socket.
    if (tls->role() == TlsContext::Role::server) return readSocket();
    driveHandshake();
  }

  // Both BIOs refer to buffers that are members of this object, and the SSL object takes ownership
  // of the BIOs. rbio stays as a borrowed pointer.
  void makeSsl() {
    std::lock_guard lock(sslMutex);
    ssl = SSL_new(tls->get());
    rbio = makeInboundBio(inbound);
    SSL_set_bio(ssl, rbio, makeOutboundBio(pendingCipher));
    if (tls->role() == TlsContext::Role::client) {
      SSL_set_connect_state(ssl);
    } else {
      SSL_set_accept_state(ssl);
    }
  }

  // Takes the handshake as far as the buffered input allows. When OpenSSL wants more, readSocket()
  // is armed and received() calls back here, until the handshake completes or fails.
  void driveHandshake() {
    if (!ssl) makeSsl();
    int result, code;
    {
      std::lock_guard lock(sslMutex);
      // SSL_get_error also looks at the thread's error queue, so an entry left by another
      // connection on this thread would make a plain WANT_READ look like a failure.
      ERR_clear_error();
      result = SSL_do_handshake(ssl);
      code = SSL_get_error(ssl, result);
    }
    // Comes before the result is examined: a step that wants input, has finished or has failed may
    // each have produced records that the peer needs.
    writeSocket();
    if (result == 1) return becomeReady();
    if (code == SSL_ERROR_WANT_READ) {
      if (peerEnded)
        return fail(TransportError::posix(ECONNRESET, "The peer closed the connection during the TLS handshake"));
      return readSocket();
    }
    // Send the alert OpenSSL wrote, then report.
    fail(TransportError::tls(takeOpenSslErrors("The TLS handshake failed")), true);
  }

  // Ready is reported before any data moves, so its report is delivered ahead of the completions
  // that follow. Releasing handshakeSlot ends this connection's hold on it.
  void becomeReady() {
    timer.cancel();
    phase = Phase::open;
    handshakeSlot.reset();
    if (ssl) {
      std::lock_guard lock(stateMutex);
      const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
      if (cipher) suite = static_cast<std::uint16_t>(SSL_CIPHER_get_protocol_id(cipher));
    }
    report(ConnectionState::ready());
    // Sends may have been queued before the connection was ready, and the peer's first data may
    // already sit in inbound behind its last handshake message. Both are picked up here rather
    // than on a later event.
    pumpWrites();
    readAhead();
    pumpReads();
  }

  // Ends an attempt to connect without failing the connection: queued sends and receives keep
  // their places and aren't completed. The phase goes to idle, so late lookup and connect handlers
  // ignore their results.
  void waitWith(TransportError error) {
    timer.cancel();
    resolver.cancel();
    pendingResolution.reset();
    std::error_code ignored;
    socket.close(ignored);
    phase = Phase::idle;
    report(ConnectionState::waiting(error));
  }

  // ---- Sending -----------------------------------------------------------

  void enqueue(Outgoing item) {
    bool refused = false;
    {
      std::lock_guard lock(sendMutex);
      refused = sendingClosed;
      if (!refused) {
        outbox.push_back(std::move(item));
        // One posted pump takes everything queued before it runs, so a hundred sends in a row can
        // cost a single post.
        if (kickPosted) return;
        kickPosted = true;
      }
    }
    if (refused) return complete(std::move(item.completion), refusal());
    asio::post(strand, [self = shared_from_this()] {
      {
        std::lock_guard lock(self->sendMutex);
        // Cleared before pumping: an item added from now on is either found by this pump or posts
        // another. Clearing it afterwards could leave an item with no pump to come.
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
    // The budget is tested before each step, so pendingCipher can pass it by one piece and the
    // record overhead. When it is full the loop stops, and the end of the socket write starts it
    // again.
    while (pendingCipher.size() < cipherBudget) {
      if (!current) {
        std::lock_guard lock(sendMutex);
        if (outbox.empty()) break;
        current = std::move(outbox.front());
        outbox.pop_front();
        currentOffset = 0;
      }
      const std::size_t left = current->content.size() - currentOffset;
      // With messages of 2000 bytes, eight are staged as 16000. The ninth would make 18000, over
      // 16384, so the eight are flushed as one record and the loop comes back to stage the ninth.
      if (left <= smallSend && staging.size() + left <= stagingLimit) {
        staging.insert(staging.end(), current->content.data() + currentOffset, current->content.end());
        stagedCompletions.push_back(std::move(current->completion));
      } else if (!staging.empty()) {
        // Staged bytes were queued earlier, so they must be encrypted before this larger content.
        // `current` is kept and looked at again on the next turn.
        flushStaging();
        continue;
      } else {
        // Content of 600000 bytes goes out as 262144, 262144 and 75712. Each full piece uses up
        // the budget, so `current` and currentOffset keep the place until the next pump.
        const std::size_t n = std::min(left, cipherBudget);
        encrypt(current->content.data() + currentOffset, n);
        currentOffset += n;
        if (currentOffset < current->content.size()) continue;
        pendingCompletions.push_back(std::move(current->completion));
      }
      const bool final = current->context == SendContext::finalMessage;
      current.reset();
      // What is staged must be encrypted before the close_notify, because nothing may follow that
      // on the stream.
      if (final) {
        flushStaging();
        closeSending();
        break;
      }
    }
    flushStaging();
    writeSocket();
  }

  // Completions move to pendingCompletions along with their bytes. Empty contents stage a
  // completion but no bytes, so the two are tested separately.
  void flushStaging() {
    if (staging.empty() && stagedCompletions.empty()) return;
    if (!staging.empty()) encrypt(staging.data(), staging.size());
    staging.clear();
    for (auto& c : stagedCompletions) pendingCompletions.push_back(std::move(c));
    stagedCompletions.clear();
  }

  void encrypt(const std::uint8_t* data, std::size_t size) {
    if (plain) {
      pendingCipher.insert(pendingCipher.end(), data, data + size);
      return;
    }
    std::lock_guard lock(sslMutex);
    // The records go straight onto pendingCipher; the write is never partial.
    if (size > 0) SSL_write(ssl, data, static_cast<int>(size));
  }

  // A final message was encrypted: nothing more is sent after it.
  void closeSending() {
    // Sets sendingClosed and empties the outbox under one lock, so a concurrent send is either
    // refused here or refused by enqueue(). The completions run after the lock is released.
    std::vector<Outgoing> refused;
    {
      std::lock_guard lock(sendMutex);
      sendingClosed = true;
      refused.assign(std::make_move_iterator(outbox.begin()), std::make_move_iterator(outbox.end()));
      outbox.clear();
    }
    for (auto& item : refused) complete(std::move(item.completion), TransportError::posix(EPIPE));
    sendCloseNotify();
  }

  // SSL_shutdown only appends the close_notify to pendingCipher. The socket's sending side is shut
  // down later, when writeSocket() finds nothing left to write. Receiving goes on.
  void sendCloseNotify() {
    if (ssl) {
      {
        std::lock_guard lock(sslMutex);
        SSL_shutdown(ssl);
      }
    }
    shutdownAfterWrite = true;
  }

  // Starts a write if none is running, and otherwise leaves the data for the running write's
  // handler. At most one async_write may be outstanding, as two could interleave their bytes.
  void writeSocket() {
    if (writing || phase == Phase::closed) return;
    if (pendingCipher.empty()) {
      // Empty contents make no ciphertext, so no write would ever complete them.
      if (!pendingCompletions.empty()) {  // empty contents
        for (auto& c : pendingCompletions) complete(std::move(c), std::nullopt);
        pendingCompletions.clear();
      }
      if (shutdownAfterWrite) shutdownSending();
      return;
    }
    writing = true;
    // The write needs its buffer to stay put, so new records go to pendingCipher while inFlight is
    // untouched until the handler runs. Swapping also lets both vectors reuse their storage.
    inFlight.swap(pendingCipher);
    pendingCipher.clear();
    inFlightCompletions.swap(pendingCompletions);
    asio::async_write(socket, asio::buffer(inFlight),
                      asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec, std::size_t) {
                        self->writing = false;
                        self->inFlight.clear();
                        auto done = std::move(self->inFlightCompletions);
                        self->inFlightCompletions.clear();
                        if (ec) {
                          for (auto& c : done) self->complete(std::move(c), self->errorAfter(ec));
                          return self->socketFailed(ec);
                        }
                        // Success means that the socket took the bytes, not that the peer received
                        // them.
                        for (auto& c : done) self->complete(std::move(c), std::nullopt);
                        // While open, the freed budget lets more content be encrypted. In other
                        // phases only what is already pending, such as handshake records or an
                        // alert, is written.
                        if (self->phase == Phase::open) {
                          self->pumpWrites();
                        } else {
                          self->writeSocket();
                        }
                      }));
  }

  // Sends the peer an end of stream but leaves the receiving side usable.
  void shutdownSending() {
    shutdownAfterWrite = false;
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  // ---- Receiving ---------------------------------------------------------

  // Waits until the socket is readable, then reads what has arrived into
  // storage of that size: a peer that sends nothing (one that never finishes
  // its handshake) makes the connection hold no read buffer.
  void readSocket() {
    // One wait at a time. A deferred error stops reading only while open, because the drain after
    // a cancel still has to see the socket's end.
    if (reading || peerEnded || (deferredError && phase == Phase::open) || !socket.is_open()) return;
    reading = true;
    socket.async_wait(tcp::socket::wait_read,
                      asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
                        // Cleared first, since received() and readArrived() may arm the next wait.
                        self->reading = false;
                        if (ec) return self->received(ec, 0);
                        self->readArrived();
                      }));
  }

  void readArrived() {
    // The connection may have closed between the socket becoming readable and this handler
    // running.
    if (phase == Phase::closed || !socket.is_open()) return;
    std::error_code ec;
    const std::size_t arrived = socket.available(ec);
    if (ec) return received(ec, 0);
    // With nothing to read, the read reports the end of the stream or the error.
    const std::size_t size = std::clamp<std::size_t>(arrived, 1, readChunk);
    const std::size_t n = socket.read_some(asio::buffer(inbound.room(size), size), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return readSocket();
    received(ec, n);
  }

  // Handles each read by phase: closing throws the bytes away, handshaking feeds OpenSSL, and open
  // feeds the receives.
  void received(std::error_code ec, std::size_t n) {
    if (phase == Phase::closing) {  // draining after an orderly cancel
      if (ec) return closeSocket();
      // The bytes weren't committed, so the next read overwrites them and the drain doesn't grow
      // the buffer.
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
      // Not yet the end for receives: ciphertext already buffered is still decrypted and delivered
      // first.
      peerEnded = true;
    } else {
      inbound.commit(n);
    }
    if (phase == Phase::handshaking) return driveHandshake();
    if (phase != Phase::open) return;
    readAhead();
    pumpReads();
  }

  // Keeps a socket read outstanding while little ciphertext is buffered, so
  // the next record is already here when a receive comes for it.
  void readAhead() {
    if (inbound.size() < readAheadLimit) readSocket();
  }

  // Hands decrypted bytes to waiting receives.
  void pumpReads() {
    // Serves the receives strictly in order. When data runs short the front one keeps what it has
    // gathered, and the next read resumes it.
    while (phase == Phase::open && !receives.empty()) {
      Receive& r = receives.front();
      for (;;) {
        // Done once the minimum is met, unless more plaintext can be had without waiting and there
        // is room for it. A minimum of zero can therefore complete with no data.
        if (r.filled >= r.minimum && !(r.filled < r.maximum && hasPlaintext())) break;
        if (r.data.size() == r.filled) {
          // For a maximum of 10 MiB the storage goes to 4 MiB, then 8, then 10, each step taken
          // only when the last is full.
          r.data.resize(std::min(r.maximum, std::max<std::size_t>(r.filled * 2, std::min(r.maximum, receiveReserve))));
        }
        const int n = decrypt(r.data.data() + r.filled, r.data.size() - r.filled);
        if (n > 0) {
          r.filled += static_cast<std::size_t>(n);
          continue;
        }
        // The receive completes with what it has, even below its minimum, and with the end flag
        // set. Later receives complete at once in the same way. The phase stays open, so sending
        // can go on.
        if (n == 0 || (n == wantRead && peerEnded)) {  // close_notify, or the peer closed its side
          streamEnded = true;
          break;
        }
        // The deferred error surfaces only now, after everything read before it has been decrypted
        // and handed over.
        if (n == wantRead) return deferredError ? socketFailed(*deferredError) : readSocket();
        return fail(TransportError::tls(takeOpenSslErrors("The TLS connection failed")));
      }
      r.data.resize(r.filled);
      complete(r, ReceivedData{ByteBuffer(std::move(r.data)), streamEnded, std::nullopt});
      receives.pop_front();
    }
  }

  // Negative, so that neither can be mistaken for a byte count or for the zero that marks the end.
  static constexpr int wantRead = -1;
  static constexpr int tlsFailure = -2;

  // Under TLS this counts what remains of a record already decrypted. Whole records still waiting
  // in inbound aren't included.
  bool hasPlaintext() const {
    if (streamEnded) return false;
    if (plain) return inbound.size() > 0;
    std::lock_guard lock(sslMutex);
    return SSL_pending(ssl) > 0;
  }

  // > 0 bytes read; 0 at the end of the stream; wantRead; tlsFailure.
  int decrypt(std::uint8_t* into, std::size_t room) {
    if (streamEnded) return 0;
    // SSL_read and BIO_read take an int, so larger room is capped at 1 GiB a call; pumpReads()
    // loops for the rest.
    const int want = static_cast<int>(std::min<std::size_t>(room, 1 << 30));
    if (plain) {
      const int n = BIO_read(rbio, into, want);
      // An empty buffer reads as wantRead even after the peer has closed; the caller combines that
      // with peerEnded to find the end.
      return n > 0 ? n : wantRead;
    }
    std::lock_guard lock(sslMutex);
    ERR_clear_error();
    const int n = SSL_read(ssl, into, want);
    if (n > 0) return n;
    switch (SSL_get_error(ssl, n)) {
      case SSL_ERROR_WANT_READ: return wantRead;
      case SSL_ERROR_ZERO_RETURN: return 0;
      default: return tlsFailure;
    }
  }

  // ---- Failure and cancellation -----------------------------------------

  std::optional<TransportError> errorAfter(std::error_code ec) const {
    // Closing the socket aborts its outstanding operations; that is our own doing and so reports
    // as ECANCELED rather than as a network error.
    if (isCancelled() || ec == asio::error::operation_aborted) return TransportError::posix(ECANCELED);
    return transportErrorOf(ec);
  }

  void socketFailed(std::error_code ec) {
    // The connection's outcome has already been reported, so an error while closing just ends the
    // drain early.
    if (phase == Phase::closing) return closeSocket();
    if (phase == Phase::closed) return;
    if (phase == Phase::handshaking && isEndOfStream(ec)) {
      return fail(TransportError::posix(ECONNRESET, "The peer closed the connection during the TLS handshake"));
    }
    fail(*errorAfter(ec));
  }

  // Ends the connection with `error`; outstanding work completes with it.
  void fail(TransportError error, bool flushFirst = false) {
    // The first failure wins, and an error met while closing doesn't replace what was reported.
    if (phase == Phase::closed || phase == Phase::closing) return;
    report(ConnectionState::failed(error));
    failOutstanding(error);
    if (flushFirst && (writing || !pendingCipher.empty())) {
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

  // Settles the receives and the content not yet fully encrypted. Completions of fully encrypted
  // content are left to the socket write or to closeSocket(), since those bytes may still go out.
  void failOutstanding(const TransportError& error) {
    for (auto& r : receives) complete(r, ReceivedData{{}, false, error});
    receives.clear();
    std::deque<Outgoing> queued;
    {
      // The outbox is swapped out under the lock and completed after it, so completions don't run
      // with this lock held.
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

  // A second cancel does nothing, so a drain already under way keeps its deadline. Outstanding
  // work completes with ECANCELED right away rather than at the end of the drain.
  void cancelOrderly() {
    if (isCancelled()) return;
    report(ConnectionState::cancelled());
    failOutstanding(TransportError::posix(ECANCELED));
    resolver.cancel();
    pendingResolution.reset();
    // Before open there is no established stream to end in order, and after a failure there is
    // nothing more to wait for.
    if (phase != Phase::open) return closeSocket();
    // Orderly: close_notify after what is being written, shut down sending,
    // then read until the peer closes (at most drainMilliseconds), close.
    phase = Phase::closing;
    // A final message has already sent close_notify, so a second one isn't added.
    if (ssl && !sentCloseNotify()) {
      {
        std::lock_guard lock(sslMutex);
        SSL_shutdown(ssl);
      }
    }
    shutdownAfterWrite = true;
    writeSocket();
    armDrainTimer();
    readSocket();
  }

  bool sentCloseNotify() const {
    std::lock_guard lock(sslMutex);
    return (SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) != 0;
  }

  // Bounds the wait for a peer that never closes. It reuses the connect timer, and setting the new
  // expiry cancels any wait still outstanding on it.
  void armDrainTimer() {
    timer.expires_after(std::chrono::milliseconds(drainMilliseconds));
    timer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
      if (!ec) self->closeSocket();
    }));
  }

  void cancelForcefully() {
    report(ConnectionState::cancelled());
    failOutstanding(TransportError::posix(ECANCELED));
    resolver.cancel();
    pendingResolution.reset();
    std::error_code ignored;
    // Lingering for zero seconds makes the close discard unsent data and send a reset instead of
    // the usual end of stream. It must be set before the socket closes.
    if (socket.is_open()) socket.set_option(asio::socket_base::linger(true, 0), ignored);
    closeSocket();
  }

  // Written-out content reports success; what never left reports `error`.
  void closeSocket(const TransportError& error = TransportError::posix(ECANCELED)) {
    // May be called more than once: the lists are emptied as they are completed, so a repeat finds
    // nothing to settle.
    phase = Phase::closed;
    handshakeSlot.reset();
    timer.cancel();
    std::error_code ignored;
    socket.close(ignored);
    for (auto& c : inFlightCompletions) complete(std::move(c), error);
    inFlightCompletions.clear();
    for (auto& c : pendingCompletions) complete(std::move(c), error);
    pendingCompletions.clear();
    // inFlight isn't cleared here, because an aborted write may still refer to it until its
    // handler runs.
    pendingCipher.clear();
  }

  // Takes numeric addresses only; std::get throws for a Name, and the callers resolve or skip
  // names first. An empty or unknown interface name gives scope 0, which means no scope.
  static tcp::endpoint toAsio(const NetworkEndpoint::HostPort& hostPort) {
    if (const auto* v4 = std::get_if<NetworkEndpoint::IPv4>(&hostPort.host)) {
      return {asio::ip::address_v4(v4->bytes), hostPort.port};
    }
    const auto& v6 = std::get<NetworkEndpoint::IPv6>(hostPort.host);
    const unsigned scope = v6.interfaceName.empty() ? 0 : if_nametoindex(v6.interfaceName.c_str());
    return {asio::ip::address_v6(v6.bytes, scope), hostPort.port};
  }

  // ---- State -------------------------------------------------------------

  asio::io_context& context;
  // Handlers on it never overlap, so the members marked strand only need no mutex.
  asio::strand<asio::io_context::executor_type> strand;
  tcp::socket socket;
  tcp::resolver resolver;
  asio::steady_timer timer;
  const NetworkInterfaces* interfaces;
  std::optional<NetworkEndpoint> target;  // outgoing connections only
  TransportParameters parameters;
  std::shared_ptr<TlsContext> tls;
  ServiceResolver* services;  // outgoing connections to a service only
  std::unique_ptr<StrandQueue> resolveQueue;
  std::unique_ptr<PendingResolution> pendingResolution;  // strand only

  ReportedState<ConnectionState> states;  // with the queue given at start
  mutable std::mutex stateMutex;
  std::optional<std::uint16_t> suite;     // guarded by stateMutex
  std::optional<NetworkEndpoint> remote;  // guarded by stateMutex

  mutable std::mutex sslMutex;  // the SSL object: strand work and exports
  SSL* ssl = nullptr;
  BIO* rbio = nullptr;  // owned by ssl, or by us in plain mode
  bool plain = false;

  // Recursive because batch() holds it while its callback calls send() on the same thread, which
  // locks it again in enqueue().
  std::recursive_mutex sendMutex;  // held for a whole batch
  std::deque<Outgoing> outbox;     // guarded by sendMutex
  bool sendingClosed = false;      // guarded by sendMutex
  bool kickPosted = false;         // guarded by sendMutex

  // Strand only.
  Phase phase = Phase::idle;
  // The item being encrypted; it stays here between pumps while the budget is used up.
  std::optional<Outgoing> current;
  std::size_t currentOffset = 0;
  std::vector<std::uint8_t> staging;
  std::vector<SendCompletion> stagedCompletions;
  std::vector<std::uint8_t> pendingCipher;
  std::vector<SendCompletion> pendingCompletions;
  std::vector<std::uint8_t> inFlight;
  std::vector<SendCompletion> inFlightCompletions;
  bool writing = false;
  bool shutdownAfterWrite = false;
  std::deque<Receive> receives;
  InboundBuffer inbound;  // read from the socket, taken by TLS through rbio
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

// There is no target, which is how begin() recognises an accepted socket. The remote endpoint is
// read here so that it is known before start().
SocketConnection::SocketConnection(asio::io_context& context, asio::ip::tcp::socket socket,
                                   TransportParameters parameters, std::shared_ptr<TlsContext> tls,
                                   std::shared_ptr<void> handshakeSlot)
    : core_(std::make_shared<Core>(context, std::move(socket), nullptr, std::nullopt, std::move(parameters),
                                   std::move(tls), nullptr)) {
  core_->handshakeSlot = std::move(handshakeSlot);
  std::lock_guard lock(core_->stateMutex);
  std::error_code ec;
  auto endpoint = core_->socket.remote_endpoint(ec);
  if (!ec) core_->remote = endpointOf(endpoint);
}

// Only posts the orderly cancel. The posted handler holds the core, which finishes closing after
// this object is gone.
SocketConnection::~SocketConnection() { cancel(); }

void SocketConnection::setStateHandler(StateHandler handler) { core_->states.setHandler(std::move(handler)); }

void SocketConnection::start(SerialQueue& queue) {
  // A start that the state refuses posts nothing, so begin() isn't run for it.
  if (!core_->states.start(queue)) return;
  asio::post(core_->strand, [core = core_] { core->begin(); });
}

ConnectionState SocketConnection::state() const { return core_->states.current(); }

void SocketConnection::send(ByteBuffer content, SendContext context, SendCompletion completion) {
  core_->enqueue(Outgoing{std::move(content), context, std::move(completion)});
}

// The strand can't take from the outbox until `sends` returns, so small messages sent inside are
// seen together and can share records. The pump waits on this lock meanwhile, so `sends` should be
// short.
void SocketConnection::batch(UniqueFunction<void()> sends) {
  std::lock_guard lock(core_->sendMutex);
  sends();
}

void SocketConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
  asio::post(core_->strand, [core = core_, minimum, maximum, c = std::move(completion)]() mutable {
    // A maximum below the minimum is raised to it, since the receive could otherwise never be
    // satisfied.
    Receive r{minimum, std::max(minimum, maximum), {}, 0, std::move(c)};
    // pumpReads() no longer serves receives in these phases, so one queued now would never
    // complete.
    if (core->phase == Phase::closed || core->phase == Phase::closing || core->isCancelled()) {
      // The error the connection ended with; ECANCELED after a cancel.
      TransportError error = core->states.current().error.value_or(TransportError::posix(ECANCELED));
      return core->complete(r, ReceivedData{{}, false, std::move(error)});
    }
    core->receives.push_back(std::move(r));
    core->pumpReads();
  });
}

void SocketConnection::cancel() {
  asio::post(core_->strand, [core = core_] { core->cancelOrderly(); });
}

// Also works during an orderly cancel, where it cuts the drain short.
void SocketConnection::forceCancel() {
  asio::post(core_->strand, [core = core_] { core->cancelForcefully(); });
}

std::optional<std::uint16_t> SocketConnection::negotiatedCipherSuite() const {
  std::lock_guard lock(core_->stateMutex);
  return core_->suite;
}

std::optional<std::vector<std::uint8_t>> SocketConnection::exportKeyingMaterial(std::string_view label,
                                                                                std::size_t length) const {
  // The suite is set only when a TLS handshake completes, so this also covers plain mode and a
  // missing SSL object.
  if (!negotiatedCipherSuite()) return std::nullopt;
  std::lock_guard lock(core_->sslMutex);
  std::vector<std::uint8_t> out(length);
  // The final zero says that no context is used, which under TLS 1.2 gives different keys from an
  // empty context. Both ends must make the same choice.
  if (SSL_export_keying_material(core_->ssl, out.data(), out.size(), label.data(), label.size(), nullptr, 0, 0) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

std::optional<NetworkEndpoint> SocketConnection::remoteEndpoint() const {
  std::lock_guard lock(core_->stateMutex);
  return core_->remote;
}

NetworkEndpoint endpointOf(const asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4())
    return NetworkEndpoint::HostPort{NetworkEndpoint::IPv4{address.to_v4().to_bytes()}, endpoint.port()};
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return NetworkEndpoint::HostPort{
        NetworkEndpoint::IPv4{asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes()}, endpoint.port()};
  }
  std::string scope;
  if (v6.scope_id() != 0) {
    char name[IF_NAMESIZE] = {};
    // If the index no longer has a name, the scope is left empty.
    if (if_indextoname(v6.scope_id(), name)) scope = name;
  }
  return NetworkEndpoint::HostPort{NetworkEndpoint::IPv6{v6.to_bytes(), std::move(scope)}, endpoint.port()};
}

// Errors are ignored throughout: a socket that refuses an option still works, only without that
// tuning.
void applySocketOptions(asio::ip::tcp::socket& socket, const TcpOptions& options) {
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(options.noDelay), ignored);
  const int fd = socket.native_handle();
  auto set = [fd](int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); };
  if (options.keepAlive) {
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    if (options.keepAliveIdleSeconds > 0) set(IPPROTO_TCP, TCP_KEEPIDLE, options.keepAliveIdleSeconds);
    if (options.keepAliveIntervalSeconds > 0) set(IPPROTO_TCP, TCP_KEEPINTVL, options.keepAliveIntervalSeconds);
    if (options.keepAliveCount > 0) set(IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveCount);
    // Keep-alive only probes an idle connection; the user timeout gives
    // unacknowledged data the same limit.
    const int limit = options.keepAliveIdleSeconds + options.keepAliveIntervalSeconds * options.keepAliveCount;
    // With 10 seconds idle and 3 probes 5 seconds apart the limit is 10 + 5 * 3 = 25 seconds,
    // passed as 25000 because this option takes milliseconds.
    if (limit > 0) set(IPPROTO_TCP, TCP_USER_TIMEOUT, limit * 1000);
  }
  set(IPPROTO_TCP, TCP_NOTSENT_LOWAT, SocketConnection::notSentLowWater);
}

// Finds the interface by looking up the socket's local address in the list. An unreadable address
// or one not in the list counts as allowed.
bool usesProhibitedInterface(const asio::ip::tcp::socket& socket, const TransportParameters& parameters,
                             const NetworkInterfaces& interfaces) {
  if (parameters.prohibitedInterfaceKinds.empty()) return false;
  std::error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (ec) return false;
  std::vector<std::uint8_t> bytes;
  const NetworkEndpoint endpoint = endpointOf(local);
  const auto& host = endpoint.hostPort()->host;
  if (const auto* v4 = std::get_if<NetworkEndpoint::IPv4>(&host)) {
    bytes.assign(v4->bytes.begin(), v4->bytes.end());
  } else {
    const auto& v6 = std::get<NetworkEndpoint::IPv6>(host);
    bytes.assign(v6.bytes.begin(), v6.bytes.end());
  }
  for (const auto& entry : interfaces.addresses()) {
    // The vectors differ in length for IPv4 and IPv6, 4 bytes against 16, so the families can't
    // match each other. The first entry with this address decides.
    if (entry.address != bytes) continue;
    const auto& prohibited = parameters.prohibitedInterfaceKinds;
    return std::find(prohibited.begin(), prohibited.end(), entry.kind) != prohibited.end();
  }
  return false;
}

}  // namespace tarnwick
