/*
 * Takes TCP connections in a loop that runs on one strand. The port is opened during construction,
 * start reports ready and arms the first accept, and a successful accept arms the next before its
 * own socket is judged. A socket that passes the interface check and the handshake cap becomes a
 * connection and is posted to the caller's queue for the new-connection handler. Handshake slots
 * tie the cap to the connections through a shared atomic counter. Closing the acceptor ends the
 * loop.
 */
#include "Platform/Transport/Linux/SocketListener.h"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <future>
#include <mutex>

#include "Base/Error.h"
#include "Base/ReportedState.h"
#include "Platform/Transport/Linux/SocketConnection.h"
#include "Platform/Transport/Linux/SocketErrors.h"

namespace tarnwick {

using asio::ip::tcp;

namespace {

// One accepted connection that has not finished its handshake.
struct HandshakeSlot {
  // Counts itself in on construction and out on destruction. Copying is deleted because a copy
  // would count down twice for one count up. The counter is shared, so a slot held by a connection
  // may outlive the listener.
  explicit HandshakeSlot(std::shared_ptr<std::atomic<std::size_t>> c) : count(std::move(c)) { ++*count; }
  ~HandshakeSlot() { --*count; }
  HandshakeSlot(const HandshakeSlot&) = delete;
  HandshakeSlot& operator=(const HandshakeSlot&) = delete;
  std::shared_ptr<std::atomic<std::size_t>> count;
};

}  // namespace

struct SocketListener::Core : std::enable_shared_from_this<Core> {
  Core(asio::io_context& c, const NetworkInterfaces& ifs, TransportParameters p, LogLine l)
      : context(c),
        strand(asio::make_strand(c)),
        acceptor(strand),
        retryTimer(strand),
        interfaces(ifs),
        parameters(std::move(p)),
        log(std::move(l)) {
    // One server context serves every connection accepted here; it stays null when the parameters
    // ask for no TLS.
    if (parameters.tls) tls = std::make_shared<TlsContext>(*parameters.tls, TlsContext::Role::server);
  }

  // Runs once, from the listener's constructor, before a handler can be pending on the strand.
  // Failures are raised, so a listener that exists has its port.
  void bind(std::uint16_t port, const std::optional<NetworkEndpoint::Host>& localAddress) {
    std::error_code ec;
    tcp::endpoint endpoint;
    if (localAddress) {
      if (const auto* v4 = std::get_if<NetworkEndpoint::IPv4>(&*localAddress)) {
        endpoint = {asio::ip::address_v4(v4->bytes), port};
      } else if (const auto* v6 = std::get_if<NetworkEndpoint::IPv6>(&*localAddress)) {
        endpoint = {asio::ip::address_v6(v6->bytes), port};
      } else {
        raise(TransportError::other("A listener binds to an address, not a name"));
      }
    } else {
      endpoint = {asio::ip::address_v6::any(), port};  // both families
    }
    acceptor.open(endpoint.protocol(), ec);
    if (ec && !localAddress) {  // no IPv6 here: IPv4 only
      endpoint = {asio::ip::address_v4::any(), port};
      acceptor.open(endpoint.protocol(), ec);
    }
    if (ec) raise(transportErrorOf(ec));
    // Both options have to be set before bind to affect it. With v6_only off, the IPv6 socket also
    // takes IPv4 peers, which appear as mapped addresses.
    if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (parameters.allowLocalEndpointReuse) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) raise(transportErrorOf(ec));
    // Read back from the socket because a requested port of 0 lets the kernel choose one.
    boundPort = acceptor.local_endpoint().port();
  }

  void report(ListenerState next) { states.report(std::move(next)); }

  // Keeps one accept outstanding. The handler holds a reference to the core, so the core lives
  // until the accept completes or is aborted.
  void accept() {
    acceptor.async_accept(asio::bind_executor(
        strand, [self = shared_from_this()](std::error_code ec, tcp::socket s) { self->accepted(ec, std::move(s)); }));
  }

  void accepted(std::error_code ec, tcp::socket socket) {
    // Closing completes the pending accept with an error, but a success may already be queued by
    // then; this check drops both.
    if (!acceptor.is_open()) return;  // cancelled
    if (ec) {
      // A connection that died in the backlog or a passing shortage of
      // descriptors or memory: go on accepting (after a pause for the latter).
      if (ec == asio::error::connection_aborted || ec.value() == EPROTO || ec.value() == EPERM) return accept();
      // Under a shortage the connection stays in the backlog, so accepting again at once would
      // fail again and spin. The 100 ms pause breaks that.
      if (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM) {
        retryTimer.expires_after(std::chrono::milliseconds(100));
        retryTimer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](std::error_code e) {
          // The timer may have expired just before close, with this handler already queued without
          // an error, so the acceptor is checked too.
          if (!e && self->acceptor.is_open()) self->accept();
        }));
        return;
      }
      // The accept isn't armed again here, so a listener that reports failed takes no more
      // connections.
      report(ListenerState{ListenerState::Kind::failed, transportErrorOf(ec)});
      return;
    }
    // Armed first so that the early returns below don't end the loop. The strand holds back the
    // next result until this call returns.
    accept();
    if (usesProhibitedInterface(socket, parameters, interfaces)) return;  // closed unseen
    // Beyond the cap, the newest is closed unseen.
    if (*handshaking >= maxHandshaking) {
      // With 64 places taken, the 65th connection is refused and logged, the 66th refused
      // silently. The next admission clears the flag.
      if (!refusing && log) {
        log("Refused a connection: " + std::to_string(maxHandshaking) +
            " connections have not finished their handshake");
      }
      refusing = true;
      return;
    }
    refusing = false;
    // The slot is counted on the same strand as the check above, and other threads only count
    // down, so the cap cannot be overrun between the two.
    auto connection = std::make_shared<SocketConnection>(context, std::move(socket), parameters, tls,
                                                         std::make_shared<HandshakeSlot>(handshaking));
    const std::shared_ptr<QueueAnchor> a = states.anchor();
    std::shared_ptr<ConnectionHandler> h;
    {
      // Only the pointer is copied under the lock. The posted call keeps its handler alive even if
      // another one is set meanwhile, and runs it without the mutex.
      std::lock_guard lock(mutex);
      h = connectionHandler;
    }
    if (a && h && *h) a->post([h, connection]() mutable { (*h)(std::move(connection)); });
  }

  // Has to run on the strand, which is where the acceptor and the timer are used. Closing twice
  // does no harm.
  void close() {
    std::error_code ignored;
    acceptor.close(ignored);
    retryTimer.cancel();
  }

  asio::io_context& context;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  // Held by reference, so it must outlive the core.
  const NetworkInterfaces& interfaces;
  TransportParameters parameters;
  std::shared_ptr<TlsContext> tls;
  // Written during construction and not changed afterwards, so port() reads it without a lock.
  std::uint16_t boundPort = 0;
  const LogLine log;
  // Accepted connections short of a finished handshake; their slots count
  // down from the connections' strands.
  const std::shared_ptr<std::atomic<std::size_t>> handshaking = std::make_shared<std::atomic<std::size_t>>(0);
  bool refusing = false;  // strand only: a refusal was logged since the last admission

  ReportedState<ListenerState> states;  // with the queue given at start
  std::mutex mutex;
  std::shared_ptr<ConnectionHandler> connectionHandler;  // guarded by mutex
};

SocketListener::SocketListener(asio::io_context& context, const NetworkInterfaces& interfaces,
                               TransportParameters parameters, std::uint16_t port,
                               std::optional<NetworkEndpoint::Host> localAddress, LogLine log)
    : core_(std::make_shared<Core>(context, interfaces, std::move(parameters), std::move(log))) {
  // If this raises, the constructor fails and the destructor, with its cancel, doesn't run.
  core_->bind(port, localAddress);
}

SocketListener::~SocketListener() { cancel(); }

void SocketListener::setStateHandler(StateHandler handler) { core_->states.setHandler(std::move(handler)); }

void SocketListener::setNewConnectionHandler(ConnectionHandler handler) {
  std::lock_guard lock(core_->mutex);
  core_->connectionHandler = std::make_shared<ConnectionHandler>(std::move(handler));
}

void SocketListener::start(SerialQueue& queue) {
  if (!core_->states.start(queue)) return;
  asio::post(core_->strand, [core = core_] {
    // A cancel may have closed the acceptor between the post and this handler.
    if (!core->acceptor.is_open()) return;
    core->report(ListenerState{ListenerState::Kind::ready, {}});
    core->accept();
  });
}

void SocketListener::cancel() {
  core_->report(ListenerState{ListenerState::Kind::cancelled, {}});
  // Waiting on the strand for work that needs the strand would deadlock, so the close runs
  // directly.
  if (core_->strand.running_in_this_thread()) return core_->close();
  // Closed before returning, so the port is free for a successor.
  std::promise<void> closed;
  // The promise is captured by reference, which holds because this frame waits below until it is
  // set. That wait needs a thread still running the context.
  asio::dispatch(core_->strand, [core = core_, &closed] {
    core->close();
    closed.set_value();
  });
  closed.get_future().wait();
}

std::uint16_t SocketListener::port() const { return core_->boundPort; }

}  // namespace tarnwick
