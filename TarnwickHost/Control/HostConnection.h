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
#include <chrono>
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
#include "HostCore/VideoQueueBudget.h"
#include "Platform/Crypto/SymmetricKey.h"
#include "Platform/Desktop/PowerManagement.h"
#include "RemoteCore/ClipboardImageAssembler.h"
#include "RemoteCore/HostFeatures.h"
#include "RemoteCore/HostMessage.h"
#include "RemoteCore/MessageChannel.h"
#include "TarnwickHost/Control/LatestValue.h"
#include "TarnwickHost/Control/PairingStore.h"
#include "TarnwickHost/Control/Services/Desktop.h"
#include "TarnwickHost/Control/Services/Displays.h"
#include "TarnwickHost/Control/Services/Streaming.h"

namespace tarnwick {

struct SessionServices;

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

  // Session start.
  static constexpr std::int64_t defaultWidth = 2420;
  static constexpr std::int64_t defaultHeight = 1668;
  static constexpr std::string_view screenSharingNotice =
      "Someone is also using this Mac with Screen Sharing, so this shows the screen they see. It goes back to "
      "normal when they disconnect.";
  // The periodic tasks and the video path.
  static constexpr Duration keepAwakePeriod = std::chrono::seconds(5);
  static constexpr Duration displayModePeriod = std::chrono::seconds(1);
  static constexpr Duration macSetupPeriod = std::chrono::seconds(1);
  static constexpr Duration screenSharingPeriod = std::chrono::milliseconds(250);
  static constexpr Duration bitratePeriod = std::chrono::milliseconds(500);
  static constexpr std::int64_t videoQueueLimit = VideoQueueBudget::packetLimit;
  static constexpr std::int64_t lowestBitRate = 4'000'000;
  // A final message that the device does not take within this time is
  // given up and the connection cancelled, so a stalled reader cannot hold
  // the teardown.
  static constexpr Duration finalSendLimit = std::chrono::seconds(5);

  // Whether a remote user is connected to this computer's screen.
  static bool isScreenSharingConnected(PowerManagement& power);
  // 120 when the client asks for it and the measured capacity (megapixels a
  // second) covers the size with a fifth to spare; else 60.
  static std::int64_t frameRate(bool clientAsks, std::optional<double> capacity, std::int64_t width,
                                std::int64_t height);
  // The streamer's packet handler: false when the packet was dropped because
  // the channel holds too much already.
  static bool deliverVideo(VideoPacket packet, MessageChannel& channel, LatestValue<TimePoint>& helloTime);
  // Whether a clipboard type identifier names an image.
  static bool isImageType(std::string_view type);

  // The sentence that ends a session on the device, for an error.
  static std::string endReason(const std::exception_ptr& error);

  // Received files go to `downloads`. Starts nothing: no task, no network
  // activity. `injector` is the session's input injector (none where the
  // host has no input backend).
  HostConnection(std::shared_ptr<MessageChannel> channel, Credentials credentials, control::DisplayKeeping& displays,
                 std::filesystem::path downloads, std::shared_ptr<control::InputControl> injector = nullptr,
                 const SessionServices* session = nullptr);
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

  // Ends the session from the host side: the first reason wins and goes to
  // the device in a goodbye. Any thread, any number of times.
  void endSession(std::string reason);
  // Acts on one client message of a streaming session (the receive loop).
  void dispatch(const HostMessage& message, control::StreamControl* streamer);

  // The user-activity assertion, refreshed while the session streams. Once
  // released it is not declared again.
  void declareActivity();
  void releaseActivity();
  PowerManagement::AssertionID activityAssertion() const;

  const std::shared_ptr<MessageChannel>& channel() const { return channel_; }
  const Credentials& credentials() const { return credentials_; }
  const std::shared_ptr<control::InputControl>& injector() const { return injector_; }
  // Every use of `files` runs here, one at a time. Made on first use, so a
  // connection that never reaches a session costs no thread.
  SerialQueue& filesQueue();
  control::DisplayKeeping& displays() const { return displays_; }
  const std::string& deviceName() const { return deviceName_; }
  HostFeatures features() const { return features_; }
  // The accepted hello, once the handshake has verified it.
  const std::optional<HostMessage::Hello>& hello() const { return hello_; }

  // Shared with the session's tasks.
  LatestValue<double> roundTrips;                           // seconds, per ping
  LatestValue<TimePoint> helloTime;                         // when the hello was accepted
  ClipboardImageAssembler clipboardImage;                   // images the device sends
  FileReceiver files;                                       // files the device sends, into Downloads
  std::shared_ptr<control::SessionDisplay> virtualDisplay;  // while the session has one
  std::shared_ptr<control::DesktopWatch> monitor;           // while the session streams

 private:
  // True for an activated hello (kept in hello_); false once paired; throws a refusal or failure.
  asio::awaitable<bool> handshake(const Hooks& hooks, const std::string& endpoint);
  static asio::awaitable<void> runHolding(std::shared_ptr<HostConnection> self, Hooks hooks);
  asio::awaitable<void> runSteps(const Hooks& hooks);
  struct SessionState;
  // The handlers of the device's messages during a session, one per kind.
  struct Incoming;
  asio::awaitable<void> session(const Hooks& hooks, const std::string& endpoint);
  asio::awaitable<void> holdUntilEnd(const Hooks& hooks);
  asio::awaitable<void> startSession(const Hooks& hooks, const std::string& endpoint, SessionState& state);
  asio::awaitable<std::shared_ptr<control::SessionDisplay>> chooseDisplay(const SessionState& state);
  asio::awaitable<void> teardown(const Hooks& hooks, SessionState& state, std::exception_ptr ended);
  asio::awaitable<void> sendFinalBounded(HostMessage message);
  static asio::awaitable<void> keepAwakeLoop(std::weak_ptr<HostConnection> connection);
  static asio::awaitable<void> displayModeLoop(Hooks hooks, std::shared_ptr<control::SessionDisplay> display);
  static asio::awaitable<void> macSetupLoop(HostFeatures features, Hooks hooks,
                                            std::shared_ptr<MessageChannel> channel);
  static asio::awaitable<void> screenSharingWatch(bool atStart, std::weak_ptr<HostConnection> connection);
  static asio::awaitable<void> bitrateLoop(std::shared_ptr<control::StreamControl> streamer,
                                           std::shared_ptr<MessageChannel> channel,
                                           std::shared_ptr<HostConnection> connection);
  void finish();

  const std::shared_ptr<MessageChannel> channel_;
  const Credentials credentials_;
  control::DisplayKeeping& displays_;
  const std::shared_ptr<control::InputControl> injector_;
  const SessionServices* const session_;
  SerialQueue* main_ = nullptr;  // the queue run() runs on, set as it starts
  bool streamStopped_ = false;   // main queue: no rate is set afterwards
  std::mutex filesQueueLock_;    // guards filesQueue_
  std::unique_ptr<ThreadQueue> filesQueue_;
  HostFeatures features_;
  std::string deviceName_;
  std::optional<HostMessage::Hello> hello_;  // the accepted hello, for session start

  mutable std::mutex lock_;  // guards discardsDisplay_ and hostEndReason_
  bool discardsDisplay_ = false;
  std::optional<std::string> hostEndReason_;
  mutable std::mutex activityLock_;  // guards the two fields below
  PowerManagement::AssertionID activityAssertion_ = 0;
  bool activityReleased_ = false;
  OnceCompletion<void> finished_;  // its own lock; waiters resume in the order they came
};

}  // namespace tarnwick
