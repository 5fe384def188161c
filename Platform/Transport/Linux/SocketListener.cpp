#include "Platform/Transport/Linux/SocketListener.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <future>
#include <map>
#include <mutex>

#include "Base/Error.h"
#include "Base/ReportedState.h"
#include "Base/UniqueFd.h"
#include "Platform/Transport/HandshakeAdmission.h"
#include "Platform/Transport/Linux/SocketConnection.h"
#include "Platform/Transport/Linux/SocketErrors.h"
#include "Platform/Transport/Linux/TcpReceivedBytes.h"

namespace tarnwick {

using asio::ip::tcp;

namespace {

// Who a peer counts as for the per-source limit: its IPv4 address (also when
// mapped into IPv6), else its IPv6 /64, which one host usually holds whole.
std::string sourceOf(const tcp::socket& socket) {
  std::error_code ec;
  const auto address = socket.remote_endpoint(ec).address();
  if (ec) return "an unknown address";
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  if (!address.is_v6()) return address.to_string();
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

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
    if (parameters.tls) {
      tls = std::make_shared<TlsContext>(*parameters.tls, TlsContext::Role::server);
      // The context holds the keys from now on (setKeys replaces them there).
      parameters.tls->preSharedKeys.clear();
    }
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
    if (!acceptor.is_open()) return;  // cancelled
    if (ec) {
      // A connection that died in the backlog or a passing shortage of
      // descriptors or memory: go on accepting (after a pause for the latter).
      if (ec == asio::error::connection_aborted || ec.value() == EPROTO || ec.value() == EPERM) return accept();
      if (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM) {
        retryTimer.expires_after(std::chrono::milliseconds(100));
        retryTimer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](std::error_code e) {
          if (!e && self->acceptor.is_open()) self->accept();
        }));
        return;
      }
      report(ListenerState{ListenerState::Kind::failed, transportErrorOf(ec)});
      return;
    }
    accept();
    if (usesProhibitedInterface(socket, parameters, interfaces)) return;  // closed unseen
    const auto ticket = admit(socket);
    if (!ticket) return;  // refused: closed unseen
    auto connection = std::make_shared<SocketConnection>(context, std::move(socket), parameters, tls,
                                                         std::make_shared<HandshakeSlot>(weak_from_this(), *ticket));
    const std::shared_ptr<QueueAnchor> a = states.anchor();
    std::shared_ptr<ConnectionHandler> h;
    {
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

  // ---- Admission before the handshake (HandshakeAdmission) ----------------

  // A place for one accepted connection until its handshake ends.
  struct HandshakeSlot {
    HandshakeSlot(std::weak_ptr<Core> c, HandshakeAdmission::Ticket t) : core(std::move(c)), ticket(t) {}
    ~HandshakeSlot() {
      if (auto owner = core.lock()) owner->release(ticket);
    }
    HandshakeSlot(const HandshakeSlot&) = delete;
    HandshakeSlot& operator=(const HandshakeSlot&) = delete;
    std::weak_ptr<Core> core;
    HandshakeAdmission::Ticket ticket;
  };

  // The connection's ticket, or none when it is refused. A connection dropped
  // for it is shut down through the listener's own descriptor of its socket.
  std::optional<HandshakeAdmission::Ticket> admit(tcp::socket& socket) {
    std::optional<HandshakeAdmission::Ticket> admitted;
    bool counted = false;
    {
      std::lock_guard lock(admissionMutex);
      const auto decision = admission.admit(sourceOf(socket), [this](HandshakeAdmission::Ticket t) {
        const auto watched = sockets.find(t);
        return watched != sockets.end() && tcpReceivedBytes(watched->second.get()) == 0;
      });
      if (decision.dropped) {
        if (const auto victim = sockets.find(*decision.dropped); victim != sockets.end()) {
          ::shutdown(victim->second.get(), SHUT_RDWR);
          sockets.erase(victim);
        }
      }
      if (decision.admitted) {
        sockets.emplace(*decision.admitted, UniqueFd(::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0)));
      }
      admitted = decision.admitted;
      counted = decision.dropped || !decision.admitted;
      if (counted && summaryPending) counted = false;  // a summary will report it
      if (counted) summaryPending = true;
    }
    if (counted) {
      if (const std::shared_ptr<QueueAnchor> a = states.anchor()) {
        a->post([self = shared_from_this()] { self->summarise(); });
      }
    }
    return admitted;
  }

  void release(HandshakeAdmission::Ticket ticket) {
    std::lock_guard lock(admissionMutex);
    admission.release(ticket);
    sockets.erase(ticket);
  }

  // On the listener's queue: logs what was refused and dropped, at most once
  // per interval of its clock, and comes back while anything is counted.
  void summarise() {
    const TimePoint now = queue->clock().now();
    std::optional<std::string> line;
    std::optional<TimePoint> due;
    {
      std::lock_guard lock(admissionMutex);
      line = admission.summary(now);
      due = admission.summaryDue();
      if (!due) summaryPending = false;
    }
    if (line && log) log(*line);
    if (due)
      queue->postAfter(std::max(Duration::zero(), *due - now), [self = shared_from_this()] { self->summarise(); });
  }

  asio::io_context& context;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  const NetworkInterfaces& interfaces;
  TransportParameters parameters;
  std::shared_ptr<TlsContext> tls;
  std::uint16_t boundPort = 0;
  const LogLine log;
  // Accepted connections short of a finished handshake; their slots release
  // them from the connections' strands.
  std::mutex admissionMutex;
  HandshakeAdmission admission{{maxHandshaking, maxHandshakingPerSource, std::chrono::minutes(1)}};  // guarded
  std::map<HandshakeAdmission::Ticket, UniqueFd> sockets;  // guarded: a descriptor of each admitted socket
  bool summaryPending = false;                             // guarded: summarise() will run
  SerialQueue* queue = nullptr;                            // set by start; summaries run there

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
  core_->queue = &queue;
  asio::post(core_->strand, [core = core_] {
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

void SocketListener::setKeys(std::vector<PreSharedKey> keys) {
  if (core_->tls) core_->tls->setServerKeys(std::move(keys));
}

std::uint16_t SocketListener::port() const { return core_->boundPort; }

}  // namespace tarnwick
