#pragma once
// One client connection on the host, from the first byte to the end: the
// handshake (pairing a new device, or verifying a paired one and asking the
// controller to make it the current session), then the session, which ends
// with the connection. It reports to the controller only through its hooks;
// the controller reaches in only through the locked fields below and
// waitUntilFinished().
//
// run() is started once, as a task of its own; its coroutine steps run on
// the queue it was spawned on (the main queue). `lock_` guards the
// end-of-session fields and is never held while waiting.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/Clock.h"
#include "Base/OnceCompletion.h"
#include "Base/ThreadQueue.h"
#include "HostCore/FileReceiver.h"
#include "Platform/Crypto/SymmetricKey.h"
#include "RemoteCore/ClipboardImageAssembler.h"
#include "RemoteCore/HostFeatures.h"
#include "RemoteCore/HostMessage.h"
#include "RemoteCore/MessageChannel.h"
#include "TarnwickHost/Control/LatestValue.h"
#include "TarnwickHost/Control/PairingStore.h"
#include "TarnwickHost/Control/Services/Displays.h"
#include "TarnwickHost/Control/Services/Streaming.h"

namespace tarnwick {

class HostConnection : public std::enable_shared_from_this<HostConnection> {
 public:
  // A snapshot of the host's keys, made when the connection is accepted.
  struct Credentials {
    std::string hostID;
    std::string hostName;
    std::vector<std::uint8_t> hostPublicKey;  // raw X25519, 32 bytes
    std::optional<SymmetricKey> pairingKey;   // only while the pairing window was open
    std::map<std::string, SymmetricKey> deviceKeys;
  };

  enum class DisplayMode { mirror, extend };
  // Exactly "mirror" or "extend" (case-sensitive); nothing for anything else.
  static std::optional<DisplayMode> displayMode(std::string_view rawValue);
  static std::string_view rawValue(DisplayMode mode);

  struct Event {
    struct Paired {
      PairedDevice device;
    };
    struct Streaming {
      std::string device;
    };
    struct Ended {
      std::optional<std::string> reason;  // none: the device closed the session
    };
    struct AuthenticationFailed {};
    struct SharesScreenSharingScreen {};
    std::variant<Paired, Streaming, Ended, AuthenticationFailed, SharesScreenSharingScreen> value;
  };

  // The answer of the activate hook. A connection that a newer one
  // superseded while it waited ends like a refusal, without a session.
  enum class Activation { proceed, superseded };

  // Callable from any thread; each implementation hops where it must.
  struct Hooks {
    std::function<asio::awaitable<Activation>(std::shared_ptr<HostConnection>, std::string deviceID)> activate;
    std::function<void(Event)> event;
    std::function<asio::awaitable<DisplayMode>()> displayMode;
    std::function<asio::awaitable<std::vector<MacSetupItem>>()> macSetup;
  };

  // Why a session was refused at its start.
  enum class SessionRefused { noAccessibility };

  // Texts sent to the device in the final goodbye of a refusal.
  static constexpr std::string_view notSecuredText = "Couldn't secure the connection";
  static constexpr std::string_view unexpectedFirstMessageText = "Unexpected first message";
  static constexpr std::string_view notPairedText =
      "This device isn't paired with this Mac. Pair it again from the Mac's menu bar icon.";
  static constexpr std::string_view pairingClosedText =
      "Pairing isn't open on this Mac. Choose Pair New Device\u2026 in its menu bar icon.";
  static constexpr std::string_view supersededText = "A new session replaces the current one";
  static const std::string& tooOldMessage();
  static constexpr std::string_view filesQueueLabel = "TarnwickHost.files";

  // The sentence that ends a session on the device, for an error.
  static std::string endReason(const std::exception_ptr& error);

  // Received files go to `downloads`. Starts nothing: no task, no network
  // activity. `injector` is the session's input injector (none where the
  // host has no input backend).
  HostConnection(std::shared_ptr<MessageChannel> channel, Credentials credentials, control::DisplayKeeper& displays,
                 std::filesystem::path downloads, std::shared_ptr<control::InputInjector> injector = nullptr);
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // The whole life of the connection; returns after finish. Never throws.
  // The flow holds the connection from the call on (Asio starts a
  // coroutine's body only when it first runs).
  asio::awaitable<void> run(Hooks hooks);

  // Returns once the connection has finished (at once if it has).
  asio::awaitable<void> waitUntilFinished() const;
  bool isFinished() const { return finished_.isDone(); }

  // The controller's reach into the connection (under the lock).
  void setDiscardsDisplay();
  bool discardsDisplay() const;
  // The first reason set wins; answers whether this one did.
  bool setHostEndReason(std::string reason);
  std::optional<std::string> hostEndReason() const;

  const std::shared_ptr<MessageChannel>& channel() const { return channel_; }
  const Credentials& credentials() const { return credentials_; }
  const std::shared_ptr<control::InputInjector>& injector() const { return injector_; }
  // Every use of `files` runs here, one at a time. Made on first use, so a
  // connection that never reaches a session costs no thread.
  SerialQueue& filesQueue();
  control::DisplayKeeper& displays() const { return displays_; }
  const std::string& deviceName() const { return deviceName_; }
  HostFeatures features() const { return features_; }
  // The accepted hello, once the handshake has verified it.
  const std::optional<HostMessage::Hello>& hello() const { return hello_; }

  // Shared with the session's tasks.
  LatestValue<double> roundTrips;                           // seconds, per ping
  LatestValue<TimePoint> helloTime;                         // when the hello was accepted
  ClipboardImageAssembler clipboardImage;                   // images the device sends
  FileReceiver files;                                       // files the device sends, into Downloads
  std::shared_ptr<control::VirtualDisplay> virtualDisplay;  // while the session has one
  std::uint32_t activityAssertion = 0;                      // the user-activity assertion; 0 = none

 private:
  // True for an activated hello (kept in hello_); false once paired; throws a refusal or failure.
  asio::awaitable<bool> handshake(const Hooks& hooks, const std::string& endpoint);
  static asio::awaitable<void> runHolding(std::shared_ptr<HostConnection> self, Hooks hooks);
  asio::awaitable<void> runSteps(const Hooks& hooks);
  asio::awaitable<void> session(const Hooks& hooks);
  void finish();

  const std::shared_ptr<MessageChannel> channel_;
  const Credentials credentials_;
  control::DisplayKeeper& displays_;
  const std::shared_ptr<control::InputInjector> injector_;
  std::mutex filesQueueLock_;  // guards filesQueue_
  std::unique_ptr<ThreadQueue> filesQueue_;
  HostFeatures features_;
  std::string deviceName_;
  std::optional<HostMessage::Hello> hello_;  // the accepted hello, for session start

  mutable std::mutex lock_;  // guards discardsDisplay_ and hostEndReason_
  bool discardsDisplay_ = false;
  std::optional<std::string> hostEndReason_;
  OnceCompletion<void> finished_;  // its own lock; waiters resume in the order they came
};

}  // namespace tarnwick
