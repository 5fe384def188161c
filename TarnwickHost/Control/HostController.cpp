/*
 * Runs the host side of remote sessions: keeps the user's settings, a network listener and at most
 * one current connection in step with each other. The listener's keys are built from the host
 * identity, the paired devices and the open pairing code, so a change to one of these ends in
 * updateListenerKeys or a restart. An accepted connection becomes current only through activate,
 * and its later events arrive in handleSessionEvent. State belongs to the main queue; coroutines
 * and callbacks hold the controller weakly, get back to that queue and look again at the state
 * after a wait. Methods that use system_ do nothing until start has supplied it.
 */
#include "TarnwickHost/Control/HostController.h"

#include <algorithm>
#include <utility>

#include "Base/Coroutines.h"
#include "Base/Error.h"
#include "Base/TaskHandle.h"
#include "Platform/Transport/AdvertisedListener.h"
#include "RemoteCore/Branding.h"
#include "RemoteCore/MessageChannel.h"
#include "RemoteCore/NetworkAccess.h"
#include "RemoteCore/SessionSecurity.h"
#include "TarnwickHost/Control/HostPreferences.h"
#include "TarnwickHost/Control/Log.h"
#include "TarnwickHost/Control/Notifications.h"

namespace tarnwick {

namespace {

const std::string allowConnectionsKey = "allowConnections";
const std::string displayModeKey = "displayMode";
const std::string staysAwakeOnPowerKey = "staysAwakeOnPower";
const std::string loginItemConfiguredKey = "loginItemConfigured";
// A pairing code lives only in memory here; start removes whatever the store holds under this key.
const std::string pairingCodeKey = "pairingCode";
// Read and removed at termination, so the choice counts for one quit.
const std::string handOverDisplayOnQuitKey = "handOverDisplayOnQuit";

// The leading space lets callers append this to a name: "Clipboard sync" + onOff(true) gives
// "Clipboard sync switched on".
std::string onOff(bool on) { return on ? " switched on" : " switched off"; }

}  // namespace

// An unknown power source counts as mains power: no value gives true, "AC Power" gives true, and
// another type such as "Battery Power" gives false.
bool isOnACPower(PowerManagement& power) {
  const auto type = power.providingPowerSourceType();
  return !type || *type == "AC Power";
}

// Creation takes two steps because askKeychainForIdentity calls weak_from_this, which yields an
// empty pointer until a shared_ptr owns the controller. The constructor therefore can't make that
// call itself.
std::shared_ptr<HostController> HostController::make(SerialQueue& mainQueue, HostEnvironment& environment,
                                                     HostControllerServices services, HostControllerOptions options) {
  auto controller =
      std::shared_ptr<HostController>(new HostController(mainQueue, environment, services, std::move(options)));
  if (controller->identityPending_) controller->askKeychainForIdentity();
  std::weak_ptr<HostController> weak = controller;
  // The callback reads the fields each time it is asked, so it needs no update when a setting
  // changes. Once the controller is gone it answers false.
  controller->services_.displays.setStaysAwake([weak] {
    auto self = weak.lock();
    return self && self->staysAwakeOnPower_ && self->allowConnections_ && isOnACPower(self->environment_.power());
  });
  return controller;
}

// With a keychain queue, the identity starts as the stored host ID plus a freshly generated
// stand-by key, and identityPending_ keeps that key from being offered until identityArrived
// replaces it. Without a queue the identity is loaded right here. The initializer of identity_
// uses options_ and pairingStore_, so both must be declared before it in the class.
HostController::HostController(SerialQueue& mainQueue, HostEnvironment& environment, HostControllerServices services,
                               HostControllerOptions options)
    : mainQueue_(mainQueue),
      environment_(environment),
      services_(services),
      options_(std::move(options)),
      pairingStore_(environment.settings(), environment.keychain(), [](std::string_view m) { log(m); }),
      identity_(options_.keychainQueue ? HostIdentity{pairingStore_.hostID(), X25519PrivateKey::generate()}
                                       : pairingStore_.loadOrCreate()),
      identityPending_(options_.keychainQueue != nullptr) {
  SettingsStore& settings = environment_.settings();
  const HostPreferences preferences(settings);
  pairedDevices_ = pairingStore_.loadPairedDevices();
  allowConnections_ = settings.boolean(allowConnectionsKey).value_or(true);
  // Only the exact text "extend" selects that mode; a missing or unknown value falls back to
  // mirroring.
  displayMode_ =
      settings.text(displayModeKey) == std::optional<std::string>("extend") ? DisplayMode::extend : DisplayMode::mirror;
  staysAwakeOnPower_ = settings.boolean(staysAwakeOnPowerKey).value_or(false);
  sharesCamera_ = preferences.sharesCamera();
  sendsSound_ = preferences.sendsSound();
  sharesMicrophone_ = preferences.sharesMicrophone();
  syncsClipboard_ = preferences.syncsClipboard();
  receivesFiles_ = preferences.receivesFiles();
  trustedRanges_ = NetworkAccess::loadTrustedRanges(settings);
  if (!allowConnections_) statusText_ = "Not accepting connections";
}

HostController::~HostController() {
  // The handlers are emptied first, so that cancelling has nobody left to report to.
  if (listener_) {
    listener_->setNewConnectionHandler({});
    listener_->setStateHandler({});
    listener_->cancel();
  }
}

// ---- Observation ----

std::uint64_t HostController::addObserver(Observer observer) {
  // Tokens only count up, so a token kept after removal does not come to name a later observer.
  const std::uint64_t token = nextObserver_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void HostController::removeObserver(std::uint64_t token) { observers_.erase(token); }

void HostController::notifyObservers(Field field, Change change) {
  // An observer may remove itself (or others) while being told.
  const auto current = observers_;
  for (const auto& [token, observer] : current) {
    // The copy keeps the callables alive while they run, and this look at the live map skips one
    // that an earlier observer has just removed. An observer added during the loop first hears of
    // the next notification.
    if (observers_.count(token)) observer(field, change);
  }
}

// Observers still read the old value during willChange and the new one during didChange. An equal
// value is stored without notice, but the caller's own side effects, such as saving or restarting
// the listener, still follow.
template <typename T>
void HostController::assign(T& stored, T value, Field field) {
  if (stored == value) {
    stored = std::move(value);
    return;
  }
  notifyObservers(field, Change::willChange);
  stored = std::move(value);
  notifyObservers(field, Change::didChange);
}

// ---- Fields with side effects ----

void HostController::settingsChangedElsewhere() {
  // Each field is compared before its setter is called because the setters act even on an
  // unchanged value: setAllowConnections(true), for one, would restart a running listener.
  SettingsStore& settings = environment_.settings();
  const HostPreferences preferences(settings);
  if (const bool value = settings.boolean(allowConnectionsKey).value_or(true); value != allowConnections_)
    setAllowConnections(value);
  const DisplayMode mode =
      settings.text(displayModeKey) == std::optional<std::string>("extend") ? DisplayMode::extend : DisplayMode::mirror;
  if (mode != displayMode_) setDisplayMode(mode);
  if (const bool value = settings.boolean(staysAwakeOnPowerKey).value_or(false); value != staysAwakeOnPower_)
    setStaysAwakeOnPower(value);
  if (preferences.sharesCamera() != sharesCamera_) setSharesCamera(preferences.sharesCamera());
  if (preferences.sendsSound() != sendsSound_) setSendsSound(preferences.sendsSound());
  if (preferences.sharesMicrophone() != sharesMicrophone_) setSharesMicrophone(preferences.sharesMicrophone());
  if (preferences.syncsClipboard() != syncsClipboard_) setSyncsClipboard(preferences.syncsClipboard());
  if (preferences.receivesFiles() != receivesFiles_) setReceivesFiles(preferences.receivesFiles());
  if (auto ranges = NetworkAccess::loadTrustedRanges(settings); ranges != trustedRanges_) {
    // This list has no setter, so the two halves of one are done here: telling observers, then
    // saving, logging and restarting the listener.
    assign(trustedRanges_, std::move(ranges), Field::trustedRanges);
    trustedRangesChanged();
  }
}

void HostController::setAllowConnections(bool value) {
  // The field must change before the calls below, since updateSleepAssertion and idleStatusText
  // read it, as do the delayed listener starts that may still be waiting.
  assign(allowConnections_, value, Field::allowConnections);
  environment_.settings().set(allowConnectionsKey, value);
  updateSleepAssertion();
  if (value) {
    restartListener();
    return;
  }
  // The session is only told to end here; connection_ stays set until its Ended event arrives.
  disconnect();
  startDropKeptDisplay();
  if (listener_) listener_->cancel();
  // With listener_ empty, a late report from the cancelled listener no longer matches and is
  // dropped by listenerStateChanged.
  assign(listener_, std::shared_ptr<Listener>(), Field::listener);
  assign(statusText_, std::string("Not accepting connections"), Field::statusText);
}

void HostController::setDisplayMode(DisplayMode value) {
  // Nothing is pushed to a running session; a connection gets this value when it asks through its
  // displayMode hook.
  assign(displayMode_, value, Field::displayMode);
  environment_.settings().set(displayModeKey, std::string(HostConnection::rawValue(value)));
}

void HostController::setStaysAwakeOnPower(bool value) {
  assign(staysAwakeOnPower_, value, Field::staysAwakeOnPower);
  environment_.settings().set(staysAwakeOnPowerKey, value);
  updateSleepAssertion();
}

void HostController::setSharesCamera(bool value) {
  assign(sharesCamera_, value, Field::sharesCamera);
  environment_.settings().set("sharesCamera", value);
  log("iPad camera" + onOff(value));
  if (value) {
    services_.cameraExtension.activate();
    return;
  }
  // The feed is switched off before the extension behind it is deactivated, and a line is logged
  // only if switchOff reports that it did something.
  if (services_.cameraFeed.switchOff()) log("Camera switched off on this Mac");
  services_.cameraExtension.deactivate();
}

void HostController::setSendsSound(bool value) {
  assign(sendsSound_, value, Field::sendsSound);
  environment_.settings().set("sendsSound", value);
  log("Mac sound on the iPad" + onOff(value));
  // Told last, when the field and the store already hold the new value.
  services_.macAudio.settingsChanged();
}

void HostController::setSharesMicrophone(bool value) {
  assign(sharesMicrophone_, value, Field::sharesMicrophone);
  environment_.settings().set("sharesMicrophone", value);
  log("iPad microphone" + onOff(value));
  services_.macAudio.settingsChanged();
}

void HostController::setSyncsClipboard(bool value) {
  assign(syncsClipboard_, value, Field::syncsClipboard);
  environment_.settings().set("syncsClipboard", value);
  log("Clipboard sync" + onOff(value));
}

void HostController::setReceivesFiles(bool value) {
  assign(receivesFiles_, value, Field::receivesFiles);
  environment_.settings().set("receivesFiles", value);
  log("Receiving files" + onOff(value));
}

void HostController::setHasScreenRecording(bool value) {
  assign(hasScreenRecording_, value, Field::hasScreenRecording);
}
void HostController::setHasAccessibility(bool value) { assign(hasAccessibility_, value, Field::hasAccessibility); }
void HostController::setCameraAccess(std::int64_t value) { assign(cameraAccess_, value, Field::cameraAccess); }
void HostController::setMicrophoneAccess(std::int64_t value) {
  assign(microphoneAccess_, value, Field::microphoneAccess);
}
void HostController::setMainDisplayIsMissing(bool value) {
  assign(mainDisplayIsMissing_, value, Field::mainDisplayIsMissing);
}
void HostController::setNotificationsAllowed(std::optional<bool> value) {
  assign(notificationsAllowed_, value, Field::notificationsAllowed);
}
void HostController::setAskedForScreenRecording(bool value) {
  assign(askedForScreenRecording_, value, Field::askedForScreenRecording);
}

// ---- Power, disconnect, setup items, trusted ranges ----

void HostController::updateSleepAssertion() {
  // Brings the held assertion in line with the wanted state and may be called at any time: a
  // nonzero sleepAssertion_ means one is held, so repeated calls neither stack assertions nor
  // release one twice. The setters call it for immediate effect, while poll calls it to catch a
  // change of power source.
  PowerManagement& power = environment_.power();
  const bool wanted = staysAwakeOnPower_ && allowConnections_ && isOnACPower(power);
  if (wanted) {
    if (sleepAssertion_ != 0) return;
    const auto id = power.createAssertion(PowerManagement::AssertionType::preventUserIdleSystemSleep,
                                          std::string(Branding::hostAppName) + " is waiting for connections");
    if (id == 0) {
      // Tried again on the next evaluation; said once until one is held.
      if (!sleepAssertionFailureLogged_) log("Couldn't keep the Mac awake for connections");
      sleepAssertionFailureLogged_ = true;
      return;
    }
    assign(sleepAssertion_, id, Field::sleepAssertion);
    sleepAssertionFailureLogged_ = false;
    log("Staying awake for connections");
    return;
  }
  // Clearing the flag here lets a failure be logged again the next time an assertion is wanted.
  sleepAssertionFailureLogged_ = false;
  if (sleepAssertion_ == 0) return;
  // The release needs the ID, so the field is zeroed only afterwards.
  power.releaseAssertion(sleepAssertion_);
  assign(sleepAssertion_, std::uint32_t{0}, Field::sleepAssertion);
  log("Allowing sleep");
}

void HostController::disconnect() {
  if (connection_) {
    // Set before the cancel, so the flag is already in place when the session starts to wind down.
    connection_->setDiscardsDisplay();
    connection_->channel()->connection().cancel();
  }
  startDropKeptDisplay();
}

asio::awaitable<void> HostController::dropKeptDisplay() { return dropKept(weak_from_this()); }

// The controller is locked only long enough to take the held display out. The removal then works
// on the local copy, so a slow removal doesn't keep the controller alive. If nothing is held, the
// coroutine just ends.
asio::awaitable<void> HostController::dropKept(std::weak_ptr<HostController> controller) {
  std::optional<control::KeptDisplay> kept;
  if (auto self = controller.lock()) kept = self->services_.displays.takeHeldDisplay();
  if (kept && kept->display) co_await kept->display->remove();
}

// Used where the caller can't wait; the removal then runs on the main queue after the caller has
// gone on.
void HostController::startDropKeptDisplay() { spawn(mainQueue_, dropKept(weak_from_this())); }

std::vector<MacSetupItem> HostController::macSetupItems() const {
  std::vector<MacSetupItem> items;
  if (sharesCamera_) {
    if (auto hint = services_.cameraExtension.setupHint()) items.push_back({HostFeatures::camera, *hint});
  }
  // One audio driver serves both directions, so sound and microphone together yield a single item
  // carrying both feature flags, even when only one of the two is switched on.
  if (sendsSound_ || sharesMicrophone_) {
    if (auto hint = services_.audioDriver.setupHint()) {
      items.push_back({HostFeatures::macSound | HostFeatures::microphone, *hint});
    }
  }
  return items;
}

// The returned text is an error to show to the user; no value means that the range is now in the
// list, whether it was added or already there.
std::optional<std::string> HostController::addTrustedRange(std::string_view text) {
  const auto range = IPRange::parse(text);
  if (!range) return "Enter a range like 10.6.0.0/24 (IPv4 /" + std::to_string(8) + " or narrower).";
  // A duplicate returns before anything is saved, which also spares a needless listener restart.
  if (std::find(trustedRanges_.begin(), trustedRanges_.end(), *range) != trustedRanges_.end()) return std::nullopt;
  // Works on a copy so that assign can compare the lists and observers still see the old one
  // during willChange.
  auto ranges = trustedRanges_;
  ranges.push_back(*range);
  assign(trustedRanges_, std::move(ranges), Field::trustedRanges);
  trustedRangesChanged();
  return std::nullopt;
}

void HostController::removeTrustedRange(const IPRange& range) {
  // assign would stay silent about an unchanged list, so the two notifications are sent by hand
  // here.
  auto ranges = trustedRanges_;
  std::erase(ranges, range);
  // Observers hear of it (and the list is stored) even when nothing matched.
  notifyObservers(Field::trustedRanges, Change::willChange);
  trustedRanges_ = std::move(ranges);
  notifyObservers(Field::trustedRanges, Change::didChange);
  trustedRangesChanged();
}

void HostController::trustedRangesChanged() {
  // Saving comes first because acceptConnection loads the ranges from the store, not from
  // trustedRanges_.
  NetworkAccess::saveTrustedRanges(environment_.settings(), trustedRanges_);
  std::string line = "Trusted ranges: ";
  if (trustedRanges_.empty()) line += "none";
  for (std::size_t i = 0; i < trustedRanges_.size(); ++i) {
    if (i > 0) line += ", ";
    line += trustedRanges_[i].description();
  }
  log(line);
  if (allowConnections_) restartListener();
}

// ---- Listener and admission ----

void HostController::askKeychainForIdentity() {
  // Only the queue's keychain is used there, which outlives the controller:
  // the controller may be gone when a prompt is answered.
  options_.keychainQueue->post([weak = weak_from_this(), keychain = queuedKeychain(), main = mainQueue_.anchor()] {
    // The lookup runs on the keychain's queue because it can block on a prompt. Its result is
    // posted back to the main queue, where it is dropped if the controller has gone.
    Keychain::Lookup lookup = PairingStore::keyLookup(*keychain);
    main->post([weak, lookup = std::move(lookup)]() mutable {
      if (auto controller = weak.lock()) controller->identityArrived(std::move(lookup));
    });
  });
}

Keychain* HostController::queuedKeychain() {
  return options_.queuedKeychain ? options_.queuedKeychain : &environment_.keychain();
}

void HostController::identityArrived(Keychain::Lookup lookup) {
  SerialQueue* keychainQueue = options_.keychainQueue;
  Keychain* keychain = queuedKeychain();
  // The host ID stays as it is and only the key is settled. The save callback captures the queue
  // and keychain pointers instead of the controller, because the write runs later on the other
  // queue, when the controller may no longer exist.
  identity_ = pairingStore_.identityFrom(
      identity_.hostID, std::move(lookup), [keychainQueue, keychain](const X25519PrivateKey& key) {
        keychainQueue->post(
            [keychain, key] { PairingStore::saveHostKey(*keychain, key, [](std::string_view m) { log(m); }); });
      });
  // Must be cleared before the keys are updated, or makeCredentials would still return nothing. If
  // there is no listener yet, the next one picks up the keys when it is built.
  identityPending_ = false;
  if (listener_) updateListenerKeys();
}

// Built afresh on each call from the current fields. The listener takes its keys from the result,
// and an accepted connection keeps its own copy as of the moment of acceptance.
HostConnection::Credentials HostController::makeCredentials() const {
  HostConnection::Credentials credentials;
  // Until the keychain answers, no key is offered: the one it holds is not known yet.
  if (identityPending_) return credentials;
  credentials.hostID = identity_.hostID;
  credentials.hostName = environment_.computerName().value_or("Mac");
  const auto& publicKey = identity_.privateKey.publicKey();
  credentials.hostPublicKey.assign(publicKey.begin(), publicKey.end());
  if (pairingCode_) credentials.pairingKey = SessionSecurity::pairingKey(*pairingCode_);
  // A device key depends on the host's private key, the device's public key and both IDs, so a new
  // host identity changes the key of each paired device.
  for (const PairedDevice& device : pairedDevices_) {
    try {
      credentials.deviceKeys.insert_or_assign(
          device.id, SessionSecurity::deviceKey(identity_.privateKey, device.publicKey, identity_.hostID, device.id));
    } catch (...) {
      // A device whose key cannot be derived simply cannot connect.
    }
  }
  return credentials;
}

// Each device key is offered under an identity derived from its device ID, and the pairing key
// under one fixed label. The pairing key also carries pairingGuesses_, the same object on each
// rebuild, so a listener restart within one window doesn't hand out a fresh limit.
TransportParameters HostController::listenerParameters() const {
  const HostConnection::Credentials credentials = makeCredentials();
  std::vector<PreSharedKey> keys;
  for (const auto& [deviceID, key] : credentials.deviceKeys) {
    keys.push_back({SessionSecurity::deviceIdentity(deviceID), key});
  }
  if (credentials.pairingKey) {
    keys.push_back({std::string(SessionSecurity::pairingLabel), *credentials.pairingKey, pairingGuesses_});
  }
  return SessionSecurity::listenerParameters(std::move(keys), environment_.settings());
}

namespace {

// The parameters without their keys, and the keys.
std::pair<TransportParameters, std::vector<PreSharedKey>> splitKeys(TransportParameters parameters) {
  std::vector<PreSharedKey> keys;
  // The keys are taken out before the parameters are moved; in the other order they would leave
  // with the parameters. What remains is the shape that updateListenerKeys compares.
  if (parameters.tls) keys = std::exchange(parameters.tls->preSharedKeys, {});
  return {std::move(parameters), std::move(keys)};
}

}  // namespace

void HostController::startListener() {
  const TransportParameters parameters = listenerParameters();

  std::shared_ptr<Listener> created;
  try {
    created = environment_.transport().makeListener(parameters, options_.port, options_.listenAddress);
  } catch (const Failure<TransportError>& failure) {
    // listener_ has to be empty before the failure is handled, because the delayed retry starts a
    // listener only if there is none.
    assign(listener_, std::shared_ptr<Listener>(), Field::listener);
    listenerFailed(failure.value());
    return;
  }
  auto advertised =
      std::make_shared<AdvertisedListener>(created, environment_.advertiser(), environment_.computerName().value_or(""),
                                           std::string(HostProtocol::serviceType));
  std::weak_ptr<HostController> weak = weak_from_this();
  // A bare pointer used only for comparison. A shared one would make the listener own itself
  // through its own handler.
  const Listener* source = advertised.get();
  advertised->setStateHandler([weak, source](const ListenerState& state) {
    if (auto self = weak.lock()) self->listenerStateChanged(source, state);
  });
  advertised->setNewConnectionHandler([weak](std::shared_ptr<Connection> connection) {
    if (auto self = weak.lock()) self->acceptConnection(std::move(connection));
  });
  // Started only after both handlers are set, so that no early report or connection is lost.
  advertised->start(mainQueue_);
  // Remembered without keys, so a later key change can be told apart from a change of the other
  // parameters.
  listenerShape_ = splitKeys(parameters).first;
  listenerIsReady_ = false;
  // listenerStateChanged compares the source with this field, so reports count only from this
  // point on.
  assign(listener_, std::shared_ptr<Listener>(std::move(advertised)), Field::listener);
}

void HostController::updateListenerKeys() {
  // Replaces the keys of the running listener when nothing else about it differs. Opening a
  // pairing window, for example, adds one key and leaves the shape equal, so setKeys is enough and
  // the port stays open. A different shape needs a full restart.
  if (!listener_) {  // stopped after failures, or a successor is on its way
    restartListener();
    return;
  }
  auto [shape, keys] = splitKeys(listenerParameters());
  if (shape != listenerShape_) {  // the policy changed as well
    restartListener();
    return;
  }
  listener_->setKeys(std::move(keys));
  // As a new listener's ready report would: the status follows the key set.
  if (listenerIsReady_ && !connection_) assign(statusText_, idleStatusText(), Field::statusText);
}

void HostController::restartListener() {
  // Two listeners can't share the port, so the successor starts only after the old one reports
  // that it is cancelled. Until then listener_ is empty, which other methods read as "none
  // running".
  if (!listener_) {
    startListener();
    return;
  }
  std::shared_ptr<Listener> old = listener_;
  assign(listener_, std::shared_ptr<Listener>(), Field::listener);
  // Stops the old listener from admitting connections while it closes.
  old->setNewConnectionHandler({});
  std::weak_ptr<HostController> weak = weak_from_this();
  // This handler takes the place of the usual one and must be set before the cancel, or the report
  // that starts the successor could be missed.
  old->setStateHandler([weak](const ListenerState& state) {
    if (state.kind != ListenerState::Kind::cancelled) return;
    if (auto self = weak.lock()) {
      self->mainQueue_.anchor()->post([weak] {
        auto successor = weak.lock();
        // Checked again because things may have moved on: connections may be switched off by now,
        // or another call may have found listener_ empty and started a listener already.
        if (successor && !successor->listener_ && successor->allowConnections_) successor->startListener();
      });
    }
  });
  old->cancel();
}

void HostController::listenerStateChanged(const Listener* source, const ListenerState& state) {
  // Reports of a listener that has been replaced meanwhile are stale.
  if (source != listener_.get()) return;
  switch (state.kind) {
    case ListenerState::Kind::failed: {
      listener_->cancel();
      // Dropped before listenerFailed runs, so that the retry finds the place empty.
      assign(listener_, std::shared_ptr<Listener>(), Field::listener);
      listenerFailed(state.error.value_or(TransportError::other("The listener failed")));
      break;
    }
    case ListenerState::Kind::ready:
      listenerIsReady_ = true;
      // A success resets the count, so the retry limit applies to failures in a row and not to the
      // controller's whole life.
      if (listenerAttempts_ != 0) listenerAttempts_ = 0;
      // While a session is current, the status text belongs to it and is left alone.
      if (!connection_) assign(statusText_, idleStatusText(), Field::statusText);
      break;
    case ListenerState::Kind::setup:
    case ListenerState::Kind::waiting:
    case ListenerState::Kind::cancelled: break;
  }
}

void HostController::listenerFailed(const TransportError& error) {
  log("Listener failed: " + error.description());
  assign(statusText_, "Couldn't listen on port " + std::to_string(options_.port) + ": " + error.description(),
         Field::statusText);
  // With a limit of 3, say, the first three failures in a row each schedule a retry and the fourth
  // only logs and sets the status. After that a listener is tried again only when something else
  // asks for one, such as switching connections on.
  if (!allowConnections_ || listenerAttempts_ >= listenerRetryLimit) return;
  ++listenerAttempts_;
  spawn(mainQueue_, retryListenerLater(weak_from_this()));
}

asio::awaitable<void> HostController::retryListenerLater(std::weak_ptr<HostController> controller) {
  co_await sleepFor(listenerRetryDelay);  // a cut-short wait goes on at once
  auto self = controller.lock();
  // The wait may have outlived the controller, the setting or the need, so all three are checked
  // again.
  if (self && self->allowConnections_ && !self->listener_) self->startListener();
}

void HostController::acceptConnection(std::shared_ptr<Connection> connection) {
  SettingsStore& settings = environment_.settings();
  // Loaded from the store for each connection, so a changed list applies to the very next one.
  const NetworkAccess access{NetworkAccess::loadTrustedRanges(settings)};
  const auto remote = connection->remoteEndpoint();
  if (!access.allows(remote, environment_.networkInterfaces())) {
    log("Refused connection from " + (remote ? remote->description() : std::string("an unknown address")) +
        ": not on the local network");
    connection->cancel();
    return;
  }
  auto channel = MessageChannel::make(std::move(connection), settings, environment_.networkInterfaces(),
                                      options_.channelQueue ? options_.channelQueue() : nullptr);
  // The connection gets its credentials and services here but isn't the current one yet; that
  // happens when it calls the activate hook.
  auto hostConnection = std::make_shared<HostConnection>(
      std::move(channel), makeCredentials(), services_.displays, environment_.downloadsFolder(),
      services_.makeInputInjector ? services_.makeInputInjector() : nullptr, services_.session);
  spawn(mainQueue_, hostConnection->run(makeHooks(hostConnection)));
}

HostConnection::Hooks HostController::makeHooks(const std::shared_ptr<HostConnection>& connection) {
  // The hooks don't rely on being called on the main queue: each gets there by itself, by posting
  // or by hopping. If the controller has gone, the display mode falls back to mirroring and the
  // setup list is empty.
  std::weak_ptr<HostController> weak = weak_from_this();
  SerialQueue* main = &mainQueue_;
  std::shared_ptr<QueueAnchor> anchor = mainQueue_.anchor();
  HostConnection::Hooks hooks;
  hooks.activate = [weak](std::shared_ptr<HostConnection> c, std::string deviceID) {
    return activate(weak, std::move(c), std::move(deviceID));
  };
  // Held weakly: the reporting connection is only compared with the current
  // one (which the controller holds), and a strong hold would keep a
  // connection alive through its own hooks.
  std::weak_ptr<HostConnection> reporter = connection;
  hooks.event = [weak, anchor, reporter](HostConnection::Event event) {
    anchor->post([weak, reporter, event = std::move(event)] {
      if (auto self = weak.lock()) self->handleSessionEvent(event, reporter.lock());
    });
  };
  hooks.displayMode = [weak, main]() -> asio::awaitable<DisplayMode> {
    // The inner lambda takes parameters and captures nothing on purpose. Parameters are copied
    // into the coroutine's frame, while captures stay in the lambda object, which is gone by the
    // time the coroutine resumes.
    return [](std::weak_ptr<HostController> w, SerialQueue* q) -> asio::awaitable<DisplayMode> {
      co_await hopTo(*q);
      auto self = w.lock();
      co_return self ? self->displayMode_ : DisplayMode::mirror;
    }(weak, main);
  };
  hooks.macSetup = [weak, main]() -> asio::awaitable<std::vector<MacSetupItem>> {
    return [](std::weak_ptr<HostController> w, SerialQueue* q) -> asio::awaitable<std::vector<MacSetupItem>> {
      co_await hopTo(*q);
      auto self = w.lock();
      co_return self ? self->macSetupItems() : std::vector<MacSetupItem>{};
    }(weak, main);
  };
  return hooks;
}

std::string HostController::idleStatusText() const {
  // The order decides the text: switched off comes first, then having nobody who could connect,
  // then plain waiting. An open pairing window counts as somebody to wait for, even with no paired
  // devices.
  if (!allowConnections_) return "Not accepting connections";
  if (pairedDevices_.empty() && !pairingCode_) return "No paired devices yet: choose Pair New Device\u2026";
  return "Waiting for a paired device (port " + std::to_string(options_.port) + ")";
}

// ---- Pairing window and sessions ----

void HostController::openPairingWindow() {
  // May be called while a window is open: the new code, deadline and count simply replace the old
  // ones.
  std::string code = SessionSecurity::newPairingCode();
  assign(pairingCode_, std::optional<std::string>(code), Field::pairingCode);
  assign(pairingDeadline_, std::optional<TimePoint>(mainQueue_.clock().now() + pairingWindowLength),
         Field::pairingDeadline);
  assign(failedPairingAttempts_, std::int64_t{0}, Field::failedPairingAttempts);
  // The listener may still hold the old limit along with the old key, so that limit is revoked and
  // not merely let go.
  if (pairingGuesses_) pairingGuesses_->revoke();
  pairingGuesses_ = std::make_shared<KeyUseLimit>(pairingFailureLimit);
  log("Pairing window opened");
  // Comes after the code and the limit are set, since the new key is built from both.
  if (allowConnections_) updateListenerKeys();
  // The code itself serves as the timer's mark of which window it belongs to.
  spawn(mainQueue_, closeWindowLater(weak_from_this(), std::move(code)));
}

asio::awaitable<void> HostController::closeWindowLater(std::weak_ptr<HostController> controller, std::string code) {
  co_await sleepFor(pairingWindowLength);  // a cut-short wait goes on at once
  auto self = controller.lock();
  // If the window was opened with code A and opened again with code B, A's timer wakes first,
  // finds B and leaves the newer window alone.
  if (self && self->pairingCode_ == code) self->closePairingWindow();
}

void HostController::closePairingWindow() {
  // Makes a second close harmless, as the timer, a finished pairing and too many wrong codes can
  // each call this.
  if (!pairingCode_) return;
  assign(pairingCode_, std::optional<std::string>(), Field::pairingCode);
  assign(pairingDeadline_, std::optional<TimePoint>(), Field::pairingDeadline);
  if (pairingGuesses_) pairingGuesses_->revoke();
  pairingGuesses_.reset();
  log("Pairing window closed");
  // The code is already cleared, so the rebuilt key set lacks the pairing key and new handshakes
  // can't use it.
  if (allowConnections_) updateListenerKeys();
}

void HostController::removePairedDevice(const std::string& deviceID) {
  auto devices = pairedDevices_;
  // With an unknown ID the list stays equal and observers hear nothing, though the remaining steps
  // still run.
  std::erase_if(devices, [&](const PairedDevice& d) { return d.id == deviceID; });
  assign(pairedDevices_, std::move(devices), Field::pairedDevices);
  pairingStore_.savePairedDevices(pairedDevices_);
  log("Removed paired device " + escapedForLog(deviceID));
  // Taking the key away affects only new connections, so a session the device has running must be
  // ended separately.
  if (activeDeviceID_ == deviceID) disconnect();
  startDropKeptDisplay();
  // Runs after the list has changed, because makeCredentials derives the keys from it.
  if (allowConnections_) updateListenerKeys();
}

asio::awaitable<HostConnection::Activation> HostController::activateConnection(
    std::shared_ptr<HostConnection> connection, std::string deviceID) {
  return activate(weak_from_this(), std::move(connection), std::move(deviceID));
}

// Static and given a weak pointer, so that waiting for old sessions to finish doesn't keep the
// controller alive. The lock is taken anew after each wait.
asio::awaitable<HostConnection::Activation> HostController::activate(std::weak_ptr<HostController> controller,
                                                                     std::shared_ptr<HostConnection> connection,
                                                                     std::string deviceID) {
  using Activation = HostConnection::Activation;
  std::vector<std::shared_ptr<HostConnection>> replaced;
  {
    auto self = controller.lock();
    if (!self) co_return Activation::proceed;
    co_await hopTo(self->mainQueue_);
  }
  {
    auto self = controller.lock();
    if (!self) co_return Activation::proceed;
    // The newest activation wins: it ends the current session, supersedes
    // every activation still waiting (each then ends as a refusal once the
    // session it waited for is gone) and waits for all of them to finish.
    const bool replacesCurrent = self->connection_ && self->connection_ != connection;
    // A connection that activates again is left out here and below; otherwise it would cancel
    // itself or wait for its own end.
    if (replacesCurrent) replaced.push_back(self->connection_);
    for (const auto& pending : self->pendingActivations_) {
      if (pending != connection) replaced.push_back(pending);
    }
    if (!replaced.empty()) log("A new session replaces the current one");
    if (replacesCurrent) {
      self->connection_->channel()->connection().cancel();
      self->assign(self->connection_, std::shared_ptr<HostConnection>(), Field::connection);
    }
    // Leaves this connection as the only one waiting, which is how older ones learn that they
    // lost. Say A is current, B waits for A, then C arrives: the list becomes just C, and C waits
    // for B. When A ends, B doesn't find itself and returns superseded; once B has finished, C
    // goes on.
    self->pendingActivations_.assign(1, connection);
  }
  // No reference to the controller is held during these waits, and each replaced connection must
  // finish before the new one becomes current.
  for (const auto& old : replaced) co_await old->waitUntilFinished();

  auto self = controller.lock();
  if (!self) co_return Activation::superseded;
  auto& pending = self->pendingActivations_;
  const auto mine = std::find(pending.begin(), pending.end(), connection);
  // A newer activation has overwritten the list in the meantime, so this one must not touch the
  // current connection.
  if (mine == pending.end()) co_return Activation::superseded;
  pending.erase(mine);
  self->assign(self->connection_, connection, Field::connection);
  self->assign(self->activeDeviceID_, std::optional<std::string>(deviceID), Field::activeDeviceID);
  // Stands until the session reports that it is streaming or has ended.
  self->assign(self->statusText_, std::string("Connecting\u2026"), Field::statusText);
  co_return Activation::proceed;
}

std::string HostController::failedPairingText() {
  return std::to_string(pairingFailureLimit) + " wrong codes were tried. Open pairing again if this was you.";
}

void HostController::postNotification(std::string_view title, std::string_view body) {
  notify(environment_.notifications(), title, body);
}

void HostController::handleSessionEvent(const HostConnection::Event& event,
                                        const std::shared_ptr<HostConnection>& connection) {
  using Event = HostConnection::Event;
  // Pairing results and failed codes are taken from any connection; the events further down count
  // only for the current one.
  if (const auto* paired = std::get_if<Event::Paired>(&event.value)) {
    auto devices = pairedDevices_;
    // Pairing a known device again replaces its entry, so an ID appears once, at the end of the
    // list.
    std::erase_if(devices, [&](const PairedDevice& d) { return d.id == paired->device.id; });
    devices.push_back(paired->device);
    assign(pairedDevices_, std::move(devices), Field::pairedDevices);
    pairingStore_.savePairedDevices(pairedDevices_);
    postNotification("Paired with " + paired->device.name,
                     "It can now connect to this Mac. Remove it in Settings \u203A Devices at any time.");
    // Closing the window gives the listener the device's key; a window
    // closed already leaves that to be done here.
    if (pairingCode_) {
      closePairingWindow();
    } else if (allowConnections_ && listener_) {
      updateListenerKeys();
    }
    return;
  }
  if (std::holds_alternative<Event::AuthenticationFailed>(event.value)) {
    // Failures count only while a window is open; afterwards there is no code left to protect.
    if (!pairingCode_) return;
    assign(failedPairingAttempts_, failedPairingAttempts_ + 1, Field::failedPairingAttempts);
    // The count is raised first, so with a limit of 3 the third wrong code closes the window.
    if (failedPairingAttempts_ >= pairingFailureLimit) {
      closePairingWindow();
      postNotification("Pairing stopped", failedPairingText());
    }
    return;
  }
  // The first test matters because the reporter is held weakly and may be null by now: without it,
  // null would equal an empty connection_ and a dead session's event would be handled.
  if (!connection_ || connection_ != connection) return;
  if (const auto* streaming = std::get_if<Event::Streaming>(&event.value)) {
    assign(isStreaming_, true, Field::isStreaming);
    assign(streamingDevice_, std::optional<std::string>(streaming->device), Field::streamingDevice);
    assign(statusText_, "Streaming to " + streaming->device, Field::statusText);
    postNotification(streaming->device + " is viewing and controlling this Mac",
                     "Disconnect from the " + std::string(Branding::hostAppName) + " menu bar icon.");
  } else if (std::holds_alternative<Event::SharesScreenSharingScreen>(event.value)) {
    // The device name is known only after a streaming event, so an earlier report leaves the
    // status as it is.
    if (streamingDevice_) {
      assign(statusText_, "Streaming to " + *streamingDevice_ + ", sharing the screen with a Screen Sharing user",
             Field::statusText);
    }
  } else if (const auto* ended = std::get_if<Event::Ended>(&event.value)) {
    assign(connection_, std::shared_ptr<HostConnection>(), Field::connection);
    assign(activeDeviceID_, std::optional<std::string>(), Field::activeDeviceID);
    assign(isStreaming_, false, Field::isStreaming);
    // The name is needed for the notification, so it is cleared after that. A session that ended
    // before streaming produces no notification.
    if (streamingDevice_) {
      postNotification(*streamingDevice_ + " disconnected", ended->reason.value_or("The session ended."));
      assign(streamingDevice_, std::optional<std::string>(), Field::streamingDevice);
    }
    assign(statusText_, ended->reason ? "Disconnected: " + *ended->reason : idleStatusText(), Field::statusText);
  }
}

// ---- System integration ----

void HostController::start(HostSystem system) {
  // A second call is ignored, so the coroutines below are started once.
  if (system_) return;
  system_.emplace(std::move(system));
  SettingsStore& settings = environment_.settings();
  assign(opensAtLogin_, system_->loginItem.isEnabled(), Field::opensAtLogin);
  requestNotificationPermission(environment_.notifications());
  settings.remove(pairingCodeKey);
  if (system_->installedInApplications && !settings.boolean(loginItemConfiguredKey).value_or(false)) {
    // Recorded before the attempt, so the login item is set up automatically only once; if the
    // user later switches it off, the next start doesn't switch it on again.
    settings.set(loginItemConfiguredKey, true);
    setOpensAtLogin(true);
  }
  // Transfers cut short by the end of an earlier run leave their folders behind.
  FileReceiver::removeStaleTransfers(environment_.downloadsFolder());
  // Start-up and polling run side by side, so permissions are read without waiting for the
  // displays or the keychain.
  spawn(mainQueue_, startUp(weak_from_this()));
  if (system_->streaming) system_->streaming->probeEncoderCapacity();
  system_->displayPower.observe(mainQueue_, {[] { log("Displays went to sleep"); }, [] { log("Displays woke"); }});
  spawn(mainQueue_, poll(weak_from_this()));
}

asio::awaitable<void> HostController::startUp(std::weak_ptr<HostController> controller) {
  // The steps run in a fixed order: pick up kept displays, give the keychain a moment, start the
  // listener, then restore the displays. The plain pointers are used without holding the
  // controller, so the display services must stay alive on their own.
  control::DisplayKeeping* keeper = nullptr;
  if (auto self = controller.lock()) keeper = &self->services_.displays;
  if (keeper) co_await keeper->pickUp();
  // The keychain usually answers at once; only one that waits for a person
  // (a prompt) leaves the listener to start without the keys.
  for (auto waited = std::chrono::milliseconds(0); waited < HostControllerOptions::keychainWaitBeforeListening;
       waited += std::chrono::milliseconds(20)) {
    // Checked every 20 ms, so a quick answer costs little delay. If the time runs out, the
    // listener starts without keys and identityArrived adds them later.
    if (auto self = controller.lock(); !self || !self->identityPending_) break;
    co_await sleepFor(std::chrono::milliseconds(20));
  }

  control::Displays* displays = nullptr;
  {
    auto self = controller.lock();
    if (!self) co_return;
    // A listener may exist already, for instance because the setting was switched during the waits
    // above.
    if (self->allowConnections_ && !self->listener_) self->restartListener();
    displays = self->system_->displays;
  }
  if (displays) co_await displays->restoreAtStartup();
}

asio::awaitable<void> HostController::poll(std::weak_ptr<HostController> controller) {
  for (;;) {
    {
      // The lock ends before the sleep, so the loop never delays the controller's destruction; it
      // notices on its next wake and stops.
      auto self = controller.lock();
      if (!self) co_return;
      self->refreshPermissions();
      self->updateSleepAssertion();
    }
    co_await sleepFor(pollInterval);  // a cut-short wait goes on at once
  }
}

void HostController::refreshPermissions() {
  if (!system_) return;
  const HostPermissions& permissions = system_->permissions;
  // Each probe is optional, and a missing one leaves its field as it was.
  if (permissions.screenRecording) setHasScreenRecording(permissions.screenRecording());
  if (permissions.accessibility) setHasAccessibility(permissions.accessibility());
  if (permissions.cameraAccess) setCameraAccess(permissions.cameraAccess());
  if (permissions.microphoneAccess) setMicrophoneAccess(permissions.microphoneAccess());
  if (DisplaySystem* displays = system_->displaySystem) {
    const DisplayID main = displays->mainDisplay();
    const bool online = displays->isOnline(main);
    // Compared with the previous state, so the line is logged once when the display goes missing
    // and not on each poll.
    if (!online && !mainDisplayIsMissing_) {
      log("macOS's main display (" + std::to_string(main) +
          ") no longer exists, so apps open menus off screen. Logging out and back in fixes it.");
    }
    setMainDisplayIsMissing(!online);
  }
  services_.audioDriver.refresh();
  std::weak_ptr<HostController> weak = weak_from_this();
  environment_.notifications().requestAuthorization([weak, anchor = mainQueue_.anchor()](bool granted) {
    // The answer may come on another thread, so it is posted to the main queue before the field is
    // set.
    anchor->post([weak, granted] {
      if (auto self = weak.lock()) self->setNotificationsAllowed(granted);
    });
  });
}

void HostController::setOpensAtLogin(bool enabled) {
  if (!system_) return;
  LoginItem& item = system_->loginItem;
  // A returned value is the failure text; no value means success.
  const auto failure = enabled ? item.registerItem() : item.unregisterItem();
  if (failure)
    log("Couldn't change the login item: " + *failure);
  else
    log(enabled ? "Will open at login" : "Won't open at login");
  // Read back from the system instead of taken from the argument, so after a failure the field
  // still shows what is really in effect.
  assign(opensAtLogin_, item.isEnabled(), Field::opensAtLogin);
}

void HostController::requestScreenRecording() {
  if (system_) system_->systemSettings.requestScreenRecording();
}

bool HostController::openPrivacySettings(std::string_view anchor) {
  // Also returns false before start, when there is no system to ask.
  return system_ && system_->systemSettings.openPrivacySettings(anchor);
}

bool HostController::openNotificationSettings() {
  return system_ && system_->systemSettings.openNotificationSettings(system_->applicationIdentifier);
}

void HostController::promptForAccessibility() {
  if (system_) system_->systemSettings.promptForAccessibility();
}

void HostController::restart() {
  // Set before quitting begins, because handleTermination reads it to decide that the displays are
  // handed over.
  isRestarting_ = true;
  log(std::string("Restarting at the user's request") + (isStreaming_ ? " during a session" : ""));
  relaunch();
}

void HostController::relaunch() {
  if (!system_) return;
  // Reopening is arranged before the app quits; if that fails, the app keeps running instead of
  // closing for good.
  if (const auto failure = system_->relauncher.reopenAfterExit()) {
    log("Couldn't reopen: " + *failure);
    return;
  }
  if (system_->terminate) system_->terminate();
}

void HostController::handleTermination() {
  if (system_) {
    // Both audio routes are turned off on the way out, before the displays are dealt with.
    system_->audioRouting.apply(control::AudioRoutes::sound, false);
    system_->audioRouting.apply(control::AudioRoutes::microphone, false);
  }
  SettingsStore& settings = environment_.settings();
  const bool handOver = settings.boolean(handOverDisplayOnQuitKey).value_or(false);
  // Removed once read, so that the next quit doesn't inherit the choice.
  settings.remove(handOverDisplayOnQuitKey);
  // Either reason is enough: the one-time setting or a restart asked for through restart().
  services_.displays.handOver(handOver || isRestarting_);
}

}  // namespace tarnwick
