/*
 * Takes a connection through its handshake, passes a verified device on to session(), and finishes
 * a paired or refused one itself. Refusals travel as exceptions from handshake() to runSteps(),
 * which answers with a goodbye or, after failed authentication, just cuts the connection. The
 * host's side can end a session through endSession(); the first reason stored under the lock then
 * takes precedence over whatever error ends the receive loop. Callers of waitUntilFinished() are
 * held until finish() runs.
 */
#include "TarnwickHost/Control/HostConnection.h"

#include <algorithm>
#include <chrono>

#include "Base/Error.h"
#include "Base/TaskHandle.h"
#include "Base/TimeLimit.h"
#include "RemoteCore/Branding.h"
#include "RemoteCore/ChannelError.h"
#include "RemoteCore/HostProtocol.h"
#include "RemoteCore/HostProtocolError.h"
#include "RemoteCore/SessionSecurity.h"
#include "TarnwickHost/Control/ConnectionErrors.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/SessionServices.h"

namespace tarnwick {

namespace {

Failure<ChannelError> refusal(std::string_view text) {
  return Failure<ChannelError>(ChannelError::failed(std::string(text)));
}

using connection_errors::describe;
using connection_errors::isAuthenticationFailure;
using connection_errors::isClosed;

}  // namespace

std::optional<HostConnection::DisplayMode> HostConnection::displayMode(std::string_view rawValue) {
  if (rawValue == "mirror") return DisplayMode::mirror;
  if (rawValue == "extend") return DisplayMode::extend;
  return std::nullopt;
}

std::string_view HostConnection::rawValue(DisplayMode mode) {
  return mode == DisplayMode::extend ? "extend" : "mirror";
}

const std::string& HostConnection::tooOldMessage() {
  static const std::string text = "This version of " + std::string(Branding::productName) +
                                  " is too old for the Mac's " + std::string(Branding::hostAppName) + ". Update " +
                                  std::string(Branding::productName) + " on this device.";
  return text;
}

// Rethrows the error to sort it by type. It must not be null, since rethrowing an empty
// exception_ptr is undefined.
std::string HostConnection::endReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SessionRefused&) {
    return std::string(Branding::hostAppName) +
           " can't control this Mac yet. On the Mac, turn it on in System Settings \u203A Privacy & Security \u203A "
           "Accessibility, then connect again.";
  } catch (...) {
    return describe(error);
  }
}

// `displays` and `session` are kept as a reference and a plain pointer, so both must outlive the
// connection.
HostConnection::HostConnection(std::shared_ptr<MessageChannel> channel, Credentials credentials,
                               control::DisplayKeeping& displays, std::filesystem::path downloads,
                               std::shared_ptr<control::InputControl> injector, const SessionServices* session)
    : files(std::move(downloads)),
      channel_(std::move(channel)),
      credentials_(std::move(credentials)),
      displays_(displays),
      injector_(std::move(injector)),
      session_(session) {}

SerialQueue& HostConnection::filesQueue() {
  // Two threads asking at once get the same queue instead of each making one.
  std::lock_guard guard(filesQueueLock_);
  if (!filesQueue_) filesQueue_ = std::make_unique<ThreadQueue>(std::string(filesQueueLabel));
  return *filesQueue_;
}

// Not a coroutine itself: shared_from_this() is evaluated during the call and the pointer moves
// into runHolding()'s frame. The connection must therefore already be owned by a shared_ptr.
asio::awaitable<void> HostConnection::run(Hooks hooks) { return runHolding(shared_from_this(), std::move(hooks)); }

asio::awaitable<void> HostConnection::runHolding(std::shared_ptr<HostConnection> self, Hooks hooks) {
  // The hooks live in this coroutine's frame, which is why the steps below can take them by
  // reference.
  co_await self->runSteps(hooks);
}

asio::awaitable<void> HostConnection::runSteps(const Hooks& hooks) {
  // The executor must belong to a queue. endSession() sends its goodbye from there, and uses the
  // channel's queue as long as this is unset.
  main_ = &queueExecutorOf(co_await asio::this_coro::executor).queue();
  const auto remote = channel_->connection().remoteEndpoint();
  const std::string endpoint = remote ? remote->description() : std::string("an unknown address");

  bool verified = false;
  std::exception_ptr failure;
  try {
    verified = co_await handshake(hooks, endpoint);
  } catch (...) {
    // co_await is not allowed inside a catch block, so the error is carried out and handled below.
    failure = std::current_exception();
  }

  if (failure) {
    // A peer that failed authentication gets no goodbye. Other handshake failures are answered
    // with their reason.
    if (isAuthenticationFailure(failure)) {
      log("Refused " + endpoint + ": failed authentication (wrong code, or an unknown or removed device)");
      if (hooks.event) hooks.event(Event{Event::AuthenticationFailed{}});
      channel_->connection().forceCancel();
    } else {
      log("Handshake with " + endpoint + " failed: " + escapedForLog(describe(failure)));
      // Named first: a temporary inside a co_await expression is not safe with every compiler.
      HostMessage goodbye = HostMessage::Goodbye{endReason(failure)};
      co_await sendFinalBounded(std::move(goodbye));
    }
    // Follows the goodbye, so waiters resume only once that message was sent or given up.
    finish();
    co_return;
  }
  if (!verified) {  // paired: the device connects again to stream
    finish();
    co_return;
  }
  co_await session(hooks, endpoint);
}

// The secret is exported after the channel has started, and either kind of first message must
// carry a proof made with it: a hello with the device's stored key, a pairing request with the
// pairing key. The version is checked before the proof, so an outdated client hears that it is too
// old, not that it isn't paired.
asio::awaitable<bool> HostConnection::handshake(const Hooks& hooks, const std::string& endpoint) {
  co_await channel_->start();
  const auto secret = channel_->exportedSecret(SessionSecurity::proofLabel);
  if (!secret) throw refusal(notSecuredText);
  HostMessage first = co_await channel_->receive();

  if (const auto* hello = first.as<HostMessage::Hello>()) {
    if (!HostProtocol::isCompatible(hello->version)) throw refusal(tooOldMessage());
    const auto key = credentials_.deviceKeys.find(hello->deviceID);
    if (key == credentials_.deviceKeys.end()) throw refusal(notPairedText);
    // A wrong proof gets the same text as an unknown device, so the answer doesn't tell which IDs
    // are paired.
    if (!SessionSecurity::isValidProof(hello->proof.span(), *secret, key->second)) throw refusal(notPairedText);
    deviceName_ = hello->deviceName;
    helloTime.set(channel_->queue().clock().now());
    // Stored before the activate hook runs, because the hook is given this connection and can then
    // read hello().
    hello_ = *hello;
    auto activation = hooks.activate(shared_from_this(), hello_->deviceID);
    const Activation answer = co_await std::move(activation);
    if (answer == Activation::superseded) throw refusal(supersededText);
    co_return true;
  }

  if (const auto* request = first.as<HostMessage::PairRequest>()) {
    if (!HostProtocol::isCompatible(request->version)) throw refusal(tooOldMessage());
    if (!credentials_.pairingKey) throw refusal(pairingClosedText);
    if (!SessionSecurity::isValidProof(request->proof.span(), *secret, *credentials_.pairingKey)) {
      throw refusal(pairingClosedText);
    }
    PairedDevice device;
    // The copy below fills a fixed-size array, so a key of another length has to be refused first.
    if (request->publicKey.size() != device.publicKey.size()) throw refusal(pairingClosedText);
    std::copy_n(request->publicKey.span().begin(), device.publicKey.size(), device.publicKey.begin());
    device.id = request->deviceID;
    device.name = request->deviceName;
    device.pairedAt = std::chrono::system_clock::now();
    log("Paired with " + escapedForLog(device.name) + " (" + escapedForLog(device.id) + ") from " + endpoint);
    // Reported before the reply goes out, so the controller has been told of the device by the
    // time it can connect again. A reply that can't be delivered does not undo the pairing.
    if (hooks.event) hooks.event(Event{Event::Paired{device}});
    HostMessage reply = HostMessage::PairAccepted{credentials_.hostID, credentials_.hostName,
                                                  ByteBuffer::copy(credentials_.hostPublicKey)};
    co_await sendFinalBounded(std::move(reply));
    co_return false;
  }

  throw refusal(unexpectedFirstMessageText);
}

asio::awaitable<void> HostConnection::holdUntilEnd(const Hooks& hooks) {
  // Without session services a verified connection holds its place as the
  // current session until the connection ends, and reports that end.
  std::exception_ptr ended;
  try {
    // Left only by an exception from receive(); messages that arrive until then are discarded.
    for (;;) {
      HostMessage ignored = co_await channel_->receive();
    }
  } catch (...) {
    ended = std::current_exception();
  }
  // A plain close by the device gives no reason. One set by the host wins in either case: after
  // endSession("x") the event carries "x", even if the connection then simply closes.
  std::optional<std::string> reason;
  if (!isClosed(ended)) reason = endReason(ended);
  if (auto hostReason = hostEndReason()) reason = std::move(hostReason);
  log("Session ended: " + (reason ? escapedForLog(*reason) : std::string("closed by client")));
  if (hooks.event) hooks.event(Event{Event::Ended{reason}});
  finish();
}

// Swallows delivery failures, so callers can go straight on to finish(). When the time limit
// passes, the connection is cancelled as well.
asio::awaitable<void> HostConnection::sendFinalBounded(HostMessage message) {
  try {
    auto sending = withTimeout(finalSendLimit, channel_->sendFinal(std::move(message)));
    co_await std::move(sending);
  } catch (const Failure<TimeLimitExceeded>&) {
    channel_->connection().forceCancel();
  } catch (...) {
    // A goodbye that cannot be delivered changes nothing.
  }
}

void HostConnection::endSession(std::string reason) {
  // Passes a copy, since the text is still needed for the goodbye. Only the first caller gets past
  // this line, so repeated calls send no second goodbye from here.
  if (!setHostEndReason(reason)) return;
  SerialQueue& queue = main_ ? *main_ : channel_->queue();
  auto self = shared_from_this();
  // Captures nothing: the lambda object is gone after this statement, while its coroutine may run
  // later. The connection and the text are parameters, so they live in the coroutine's frame.
  spawn(queue, [](std::shared_ptr<HostConnection> c, std::string text) -> asio::awaitable<void> {
    HostMessage goodbye = HostMessage::Goodbye{std::move(text)};
    co_await c->sendFinalBounded(std::move(goodbye));
  }(std::move(self), std::move(reason)));
}

void HostConnection::declareActivity() {
  if (!session_) return;
  std::lock_guard guard(activityLock_);
  if (activityReleased_) return;
  // Called with the lock held. If releaseActivity() could run between the check and this call, the
  // new assertion would be left with nobody to release it.
  session_->power.declareUserActivity(std::string(Branding::productName) + " session", activityAssertion_);
}

void HostConnection::releaseActivity() {
  PowerManagement::AssertionID id = 0;
  {
    std::lock_guard guard(activityLock_);
    activityReleased_ = true;
    // Zero stands for no assertion, so a second call finds nothing to release. The power call
    // itself is made after unlocking.
    id = std::exchange(activityAssertion_, 0);
  }
  if (id != 0 && session_) session_->power.releaseAssertion(id);
}

PowerManagement::AssertionID HostConnection::activityAssertion() const {
  std::lock_guard guard(activityLock_);
  return activityAssertion_;
}

asio::awaitable<void> HostConnection::waitUntilFinished() const { co_await finished_.wait(); }

void HostConnection::finish() { finished_.complete(); }

void HostConnection::setDiscardsDisplay() {
  std::lock_guard guard(lock_);
  discardsDisplay_ = true;
}

bool HostConnection::discardsDisplay() const {
  std::lock_guard guard(lock_);
  return discardsDisplay_;
}

bool HostConnection::setHostEndReason(std::string reason) {
  std::lock_guard guard(lock_);
  if (hostEndReason_) return false;
  hostEndReason_ = std::move(reason);
  return true;
}

std::optional<std::string> HostConnection::hostEndReason() const {
  std::lock_guard guard(lock_);
  // Returns a copy, because a reference would be read after the lock is released.
  return hostEndReason_;
}

}  // namespace tarnwick
