#pragma once
// The host application's state and its operations: the user's settings, the
// host identity and paired devices, the listener and the current
// connection, the pairing window and the status shown in the menu.
//
// One controller exists per process. Every field and operation belongs to
// the main queue it is given; the listener reports there, and every hook,
// callback and delayed task it hands out holds the controller weakly and
// does nothing once it is gone.
//
// Observation: assigning a field notifies observers (before and after the
// store) only when the value changes; a field's side effects (a settings
// write, a log line, an action) run on every assignment.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Clock.h"
#include "Base/SerialQueue.h"
#include "Platform/Display/DisplaySystem.h"
#include "Platform/Network/NetworkEndpoint.h"
#include "Platform/Session/DisplayPowerEvents.h"
#include "Platform/Session/LoginItem.h"
#include "Platform/Session/Relauncher.h"
#include "Platform/Session/SystemSettings.h"
#include "Platform/Transport/KeyUseLimit.h"
#include "Platform/Transport/Listener.h"
#include "RemoteCore/HostMessage.h"
#include "RemoteCore/HostProtocol.h"
#include "RemoteCore/IPRange.h"
#include "TarnwickHost/Control/HostConnection.h"
#include "TarnwickHost/Control/PairingStore.h"
#include "TarnwickHost/Control/Services/Bridging.h"
#include "TarnwickHost/Control/Services/Displays.h"
#include "TarnwickHost/Control/Services/Streaming.h"
#include "TarnwickHost/HostEnvironment.h"

namespace tarnwick {

// The subsystems the controller drives; each outlives the controller.
struct HostControllerServices {
  control::DisplayKeeping& displays;
  control::CameraActivation& cameraExtension;
  control::CameraBridge& cameraFeed;
  control::SoundBridge& macAudio;
  control::AudioInstallation& audioDriver;
  // A new input injector for each connection; none: connections get none.
  std::function<std::shared_ptr<control::InputControl>()> makeInputInjector = nullptr;
  // What sessions stream with; none: a verified connection only holds its
  // place until it ends.
  const SessionServices* session = nullptr;
};

struct HostControllerOptions {
  std::uint16_t port = HostProtocol::port;
  // Where the listener binds; none: every local address.
  std::optional<NetworkEndpoint::Host> listenAddress;
  // The queue of each accepted connection's channel; none: the channel
  // makes a queue of its own.
  std::function<std::shared_ptr<SerialQueue>()> channelQueue;
  // Where the keychain is asked for the pairing key (it may wait for a
  // person to answer a prompt); none: inline, while the controller is made.
  // With a queue the start waits up to keychainWaitBeforeListening for the
  // answer; after that the listener listens, but takes no connection until
  // the answer is in. The queue outlives the controller.
  SerialQueue* keychainQueue = nullptr;
  // The keychain that queue's tasks ask (it outlives them); none: the
  // environment's.
  Keychain* queuedKeychain = nullptr;
  // How long the start waits for the keychain's answer before it listens.
  static constexpr std::chrono::seconds keychainWaitBeforeListening{2};
};

// The permissions the host needs, as the platform answers them; each is
// asked every poll and never prompts. Capture authorization uses the
// platform's numbers: 0 not determined, 1 restricted, 2 denied, 3 authorized.
struct HostPermissions {
  std::function<bool()> screenRecording;
  std::function<bool()> accessibility;
  std::function<std::int64_t()> cameraAccess;
  std::function<std::int64_t()> microphoneAccess;
};

// Where the controller meets the user's session; each object outlives the
// controller.
struct HostSystem {
  LoginItem& loginItem;
  Relauncher& relauncher;
  SystemSettings& systemSettings;
  DisplayPowerEvents& displayPower;
  control::DefaultDevices& audioRouting;
  HostPermissions permissions = {};
  // The desktop's displays, for the main display; none: not watched.
  DisplaySystem* displaySystem = nullptr;
  // The displays subsystem, for the main display at start-up; none: not restored.
  control::Displays* displays = nullptr;
  // The encoder capacity probe; none: not measured.
  control::StreamMaking* streaming = nullptr;
  // Whether the program runs from an installed location.
  bool installedInApplications = false;
  // Asks the application to end; its termination then calls handleTermination.
  std::function<void()> terminate = nullptr;
  // The application's identifier, for its notification settings.
  std::string applicationIdentifier = {};
};

// Whether the machine runs on mains power; also true when the power source
// is unknown.
bool isOnACPower(PowerManagement& power);

class HostController : public std::enable_shared_from_this<HostController> {
 public:
  using DisplayMode = HostConnection::DisplayMode;

  static constexpr std::uint16_t port = HostProtocol::port;
  static constexpr Duration pairingWindowLength = std::chrono::seconds(120);
  static constexpr std::int64_t pairingFailureLimit = 5;
  static constexpr std::int64_t listenerRetryLimit = 10;
  static constexpr Duration listenerRetryDelay = std::chrono::milliseconds(500);
  static constexpr Duration pollInterval = std::chrono::seconds(2);

  // The observed fields, in declaration order.
  enum class Field {
    pairingCode,
    pairingDeadline,
    failedPairingAttempts,
    pairedDevices,
    activeDeviceID,
    statusText,
    isStreaming,
    streamingDevice,
    allowConnections,
    displayMode,
    staysAwakeOnPower,
    sleepAssertion,
    sharesCamera,
    sendsSound,
    sharesMicrophone,
    syncsClipboard,
    receivesFiles,
    opensAtLogin,
    trustedRanges,
    hasScreenRecording,
    hasAccessibility,
    cameraAccess,
    microphoneAccess,
    mainDisplayIsMissing,
    notificationsAllowed,
    askedForScreenRecording,
    listener,
    connection,
  };
  enum class Change { willChange, didChange };
  using Observer = std::function<void(Field, Change)>;

  // Loads the settings, the host identity and the paired devices; starts
  // nothing (no listener, no task).
  static std::shared_ptr<HostController> make(SerialQueue& mainQueue, HostEnvironment& environment,
                                              HostControllerServices services, HostControllerOptions options = {});
  // Meets the system, once, right after make: asks for notifications,
  // removes "pairingCode", sets up the login item on the first start from an
  // installed location, then starts the start-up task (hand-over pick-up,
  // listener, main display), the encoder probe, the display sleep and wake
  // observers and the 2-second poll.
  void start(HostSystem system);
  ~HostController();
  HostController(const HostController&) = delete;
  HostController& operator=(const HostController&) = delete;

  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t token);

  // ---- Fields ----
  const std::optional<std::string>& pairingCode() const { return pairingCode_; }
  const std::optional<TimePoint>& pairingDeadline() const { return pairingDeadline_; }
  std::int64_t failedPairingAttempts() const { return failedPairingAttempts_; }
  const std::vector<PairedDevice>& pairedDevices() const { return pairedDevices_; }
  const std::optional<std::string>& activeDeviceID() const { return activeDeviceID_; }
  const std::string& statusText() const { return statusText_; }
  bool isStreaming() const { return isStreaming_; }
  const std::optional<std::string>& streamingDevice() const { return streamingDevice_; }
  bool allowConnections() const { return allowConnections_; }
  DisplayMode displayMode() const { return displayMode_; }
  bool staysAwakeOnPower() const { return staysAwakeOnPower_; }
  std::uint32_t sleepAssertion() const { return sleepAssertion_; }
  bool sharesCamera() const { return sharesCamera_; }
  bool sendsSound() const { return sendsSound_; }
  bool sharesMicrophone() const { return sharesMicrophone_; }
  bool syncsClipboard() const { return syncsClipboard_; }
  bool receivesFiles() const { return receivesFiles_; }
  bool opensAtLogin() const { return opensAtLogin_; }
  const std::vector<IPRange>& trustedRanges() const { return trustedRanges_; }
  bool hasScreenRecording() const { return hasScreenRecording_; }
  bool hasAccessibility() const { return hasAccessibility_; }
  std::int64_t cameraAccess() const { return cameraAccess_; }
  std::int64_t microphoneAccess() const { return microphoneAccess_; }
  bool mainDisplayIsMissing() const { return mainDisplayIsMissing_; }
  const std::optional<bool>& notificationsAllowed() const { return notificationsAllowed_; }
  bool askedForScreenRecording() const { return askedForScreenRecording_; }
  const std::shared_ptr<Listener>& listener() const { return listener_; }
  const std::shared_ptr<HostConnection>& connection() const { return connection_; }
  const HostIdentity& identity() const { return identity_; }
  control::DisplayKeeping& displays() const { return services_.displays; }
  bool isRestarting() const { return isRestarting_; }
  std::int64_t listenerAttempts() const { return listenerAttempts_; }

  // Fields with side effects.
  // Another program changed the settings file: each setting the controller
  // keeps that now reads differently is applied as if it were changed from
  // the settings window (with the same side effects); the rest are read
  // where they are used.
  void settingsChangedElsewhere();
  void setAllowConnections(bool value);
  void setDisplayMode(DisplayMode value);
  void setStaysAwakeOnPower(bool value);
  void setSharesCamera(bool value);
  void setSendsSound(bool value);
  void setSharesMicrophone(bool value);
  void setSyncsClipboard(bool value);
  void setReceivesFiles(bool value);
  // Fields the interface and the system integration assign: store and notify only.
  void setHasScreenRecording(bool value);
  void setHasAccessibility(bool value);
  void setCameraAccess(std::int64_t value);
  void setMicrophoneAccess(std::int64_t value);
  void setMainDisplayIsMissing(bool value);
  void setNotificationsAllowed(std::optional<bool> value);
  void setAskedForScreenRecording(bool value);
  void setIsRestarting(bool value) { isRestarting_ = value; }

  // ---- System integration (after start) ----
  // Registers or unregisters the login item, then re-reads opensAtLogin.
  void setOpensAtLogin(bool enabled);
  void refreshPermissions();
  void requestScreenRecording();
  // False when the desktop has no such page (nothing opened).
  bool openPrivacySettings(std::string_view anchor);
  bool openNotificationSettings();
  void promptForAccessibility();
  // Relaunches at the user's request, handing the virtual display over.
  void restart();
  // Quits and opens the program again once this process has exited.
  void relaunch();
  // The application's coming termination: gives back the default audio
  // devices and hands the display over when asked to.
  void handleTermination();

  // ---- Settings, power, listener ----
  void updateSleepAssertion();
  // A new listener in place of the running one (a changed policy or port).
  void restartListener();
  // Gives the running listener the current key set in place, keeping its
  // socket, so that no connection is refused while keys change; restarts it
  // when its parameters differ otherwise, and starts one when none runs.
  void updateListenerKeys();
  void disconnect();
  asio::awaitable<void> dropKeptDisplay();
  std::vector<MacSetupItem> macSetupItems() const;
  // None on success or when the range is present already, else the text to show.
  std::optional<std::string> addTrustedRange(std::string_view text);
  void removeTrustedRange(const IPRange& range);

  HostConnection::Credentials makeCredentials() const;
  void askKeychainForIdentity();
  Keychain* queuedKeychain();
  void identityArrived(Keychain::Lookup lookup);
  // The listener's parameters: the current key set under the current policy.
  TransportParameters listenerParameters() const;
  void startListener();
  std::string idleStatusText() const;

  // ---- Pairing window and sessions ----
  void openPairingWindow();
  void closePairingWindow();
  void removePairedDevice(const std::string& deviceID);
  asio::awaitable<HostConnection::Activation> activateConnection(std::shared_ptr<HostConnection> connection,
                                                                 std::string deviceID);
  void handleSessionEvent(const HostConnection::Event& event, const std::shared_ptr<HostConnection>& connection);

  static std::string failedPairingText();

 private:
  HostController(SerialQueue& mainQueue, HostEnvironment& environment, HostControllerServices services,
                 HostControllerOptions options);

  template <typename T>
  void assign(T& stored, T value, Field field);
  void notifyObservers(Field field, Change change);
  void trustedRangesChanged();
  void startDropKeptDisplay();
  void listenerStateChanged(const Listener* source, const ListenerState& state);
  void listenerFailed(const TransportError& error);
  void acceptConnection(std::shared_ptr<Connection> connection);
  HostConnection::Hooks makeHooks(const std::shared_ptr<HostConnection>& connection);
  void postNotification(std::string_view title, std::string_view body);

  static asio::awaitable<HostConnection::Activation> activate(std::weak_ptr<HostController> controller,
                                                              std::shared_ptr<HostConnection> connection,
                                                              std::string deviceID);
  static asio::awaitable<void> closeWindowLater(std::weak_ptr<HostController> controller, std::string code);
  static asio::awaitable<void> retryListenerLater(std::weak_ptr<HostController> controller);
  static asio::awaitable<void> dropKept(std::weak_ptr<HostController> controller);
  static asio::awaitable<void> startUp(std::weak_ptr<HostController> controller);
  static asio::awaitable<void> poll(std::weak_ptr<HostController> controller);

  SerialQueue& mainQueue_;
  HostEnvironment& environment_;
  HostControllerServices services_;
  const HostControllerOptions options_;
  PairingStore pairingStore_;
  std::optional<HostSystem> system_;

  std::optional<std::string> pairingCode_;
  std::optional<TimePoint> pairingDeadline_;
  std::int64_t failedPairingAttempts_ = 0;
  // The codes the open window may still test: a pairing handshake takes one
  // when it starts, so no more are tried than failures close the window.
  std::shared_ptr<KeyUseLimit> pairingGuesses_;
  std::vector<PairedDevice> pairedDevices_;
  std::optional<std::string> activeDeviceID_;
  std::string statusText_ = "Starting\u2026";
  bool isStreaming_ = false;
  std::optional<std::string> streamingDevice_;
  bool allowConnections_ = true;
  DisplayMode displayMode_ = DisplayMode::mirror;
  bool staysAwakeOnPower_ = false;
  std::uint32_t sleepAssertion_ = 0;
  bool sharesCamera_ = true;
  bool sendsSound_ = true;
  bool sharesMicrophone_ = true;
  bool syncsClipboard_ = true;
  bool receivesFiles_ = true;
  bool opensAtLogin_ = false;
  std::vector<IPRange> trustedRanges_;
  bool hasScreenRecording_ = false;
  bool hasAccessibility_ = false;
  std::int64_t cameraAccess_ = 0;
  std::int64_t microphoneAccess_ = 0;
  bool mainDisplayIsMissing_ = false;
  std::optional<bool> notificationsAllowed_;
  bool askedForScreenRecording_ = false;
  std::shared_ptr<Listener> listener_;
  // What listener_ was made with, its keys left out, and whether it has
  // reported ready.
  TransportParameters listenerShape_;
  bool listenerIsReady_ = false;
  std::shared_ptr<HostConnection> connection_;
  HostIdentity identity_;
  bool identityPending_ = false;  // the keychain has not answered yet
  bool isRestarting_ = false;
  std::int64_t listenerAttempts_ = 0;

  // Verified connections waiting for the sessions they replace to end, oldest
  // first. A newer activation takes every one of them out (and cancels it).
  std::vector<std::shared_ptr<HostConnection>> pendingActivations_;
  // A failed stay-awake assertion is logged once until one is held again.
  bool sleepAssertionFailureLogged_ = false;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 1;
};

}  // namespace tarnwick
