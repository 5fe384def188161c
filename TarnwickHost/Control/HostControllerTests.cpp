// The host controller against fakes: settings, observation, power, trusted
// ranges, setup hints, the listener's life, the pairing window and the
// sessions' hooks. Devices connect over in-memory connection pairs with a
// real message channel at each end, all on one manual queue (virtual time).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "Base/Coroutines.h"
#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/Branding.h"
#include "RemoteCore/MessageChannel.h"
#include "RemoteCore/NetworkAccess.h"
#include "RemoteCore/SessionSecurity.h"
#include "TarnwickHost/Control/HostController.h"
#include "TarnwickHost/Testing/FakeHostEnvironment.h"
#include "TarnwickHost/Testing/FakeServices.h"
#include "TarnwickHost/Testing/LogCapture.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Field = HostController::Field;
using Event = HostConnection::Event;

// Power management whose assertions can be refused.
class RefusablePower final : public PowerManagement {
 public:
  explicit RefusablePower(RecordingPowerManagement& inner) : inner_(inner) {}
  AssertionID createAssertion(AssertionType type, std::string_view name) override {
    // A refusal is the value 0. The inner recorder isn't called, so refused attempts never show up
    // among its created assertions.
    return refuses ? 0 : inner_.createAssertion(type, name);
  }
  void releaseAssertion(AssertionID id) override { inner_.releaseAssertion(id); }
  void declareUserActivity(std::string_view name, AssertionID& id) override { inner_.declareUserActivity(name, id); }
  std::optional<std::string> providingPowerSourceType() override { return inner_.providingPowerSourceType(); }
  std::map<std::int64_t, std::vector<Assertion>> assertionsByProcess() override { return {}; }
  // Together with the empty map above, a fixed answer: no assertions of other processes and an
  // unknown lid state.
  std::optional<bool> lidClosed() override { return std::nullopt; }
  bool refuses = false;

 private:
  RecordingPowerManagement& inner_;
};

// One device at the far end of an in-memory connection.
struct Device {
  std::string id;
  // The public half goes into the host's store and the private half makes the proof in sayHello(),
  // so a test must pair and connect with the same object.
  X25519PrivateKey key = X25519PrivateKey::generate();
  // Kept so that a test can check whether the host cancelled this connection.
  std::shared_ptr<FakeConnection> hostEnd;
  std::shared_ptr<FakeConnection> deviceEnd;
  // Empty until connect() has run.
  std::shared_ptr<MessageChannel> channel;
};

class HostControllerTest : public ::testing::Test {
 protected:
  // Set before a controller is made, so every controller in these tests goes through the refusable
  // wrapper.
  HostControllerTest() { environment.powerInUse = &power; }
  ~HostControllerTest() override { endSessionAndController(); }

  // Ends the current session's connection, then the controller.
  void endSessionAndController() {
    // The session is cancelled and the queue run while the controller still exists, so that it can
    // handle the end. The second run clears what its own release leaves behind. With no controller
    // or no session this does nothing harmful, so tests may call it before the destructor does.
    if (controller && controller->connection()) controller->connection()->channel()->connection().forceCancel();
    main.runUntilIdle();
    controller.reset();
    main.runUntilIdle();
  }

  std::shared_ptr<SerialQueue> mainShared() {
    // The deleter does nothing because the fixture owns the queue; a normal shared pointer would
    // delete a member.
    return std::shared_ptr<SerialQueue>(&main, [](SerialQueue*) {});
  }

  HostController& make(SerialQueue* keychainQueue = nullptr) {
    HostControllerOptions options;
    options.channelQueue = [this] { return mainShared(); };
    options.keychainQueue = keychainQueue;
    controller = HostController::make(
        main, environment,
        {services.displays, services.cameraExtension, services.cameraFeed, services.macAudio, services.audioDriver},
        options);
    observed.clear();
    logs.clear();
    controller->addObserver([this](Field f, HostController::Change c) {
      if (c == HostController::Change::didChange) observed.push_back(f);
    });
    return *controller;
  }

  // A listener started and reported ready.
  testing::FakeListener& listening() {
    controller->restartListener();
    // The queue has to run before latest() is asked, so that it returns the listener this restart
    // made and not an earlier one.
    main.runUntilIdle();
    auto listener = environment.fakeTransport.latest();
    // The fake doesn't become ready by itself, so the report is made by hand and then handled in
    // the next run.
    listener->report({ListenerState::Kind::ready, {}});
    main.runUntilIdle();
    return *listener;
  }

  // Stores a paired device before the controller is made.
  Device pairedDevice(std::string id) {
    Device device;
    device.id = std::move(id);
    // A store of its own on the same settings and keychain the controller will use, with a log
    // callback that drops its messages.
    PairingStore store(environment.memorySettings, environment.memoryKeychain, [](std::string_view) {});
    // Kept because sayHello() needs the host's public key and ID to derive the device key.
    hostKey = store.loadOrCreate();
    // Loaded and extended, not overwritten, so several devices can be stored one after the other.
    auto devices = store.loadPairedDevices();
    devices.push_back({device.id, device.id + "'s iPad", device.key.publicKey(), std::chrono::system_clock::now()});
    store.savePairedDevices(devices);
    return device;
  }

  void connect(Device& device) {
    auto [hostEnd, deviceEnd] = FakeConnection::makePair();
    device.hostEnd = hostEnd;
    device.deviceEnd = deviceEnd;
    // Goes to the newest listener, so listening() must have been called before.
    environment.fakeTransport.latest()->deliver(hostEnd);
    // The device speaks through a real channel on the same queue as the host, so the handshake
    // between them is carried out in full.
    device.channel = MessageChannel::make(deviceEnd, environment.memorySettings, environment.interfaces, mainShared());
    spawn(main, device.channel->start());
    // Carries both ends as far as they get without a hello. The host has no active session for
    // this device yet.
    main.runUntilIdle();
  }

  void sayHello(Device& device) {
    // The secret is exported from this device's own channel, which ties the proof to this
    // connection. value() throws when there is none, so connect() has to come first.
    const auto secret = device.channel->exportedSecret(SessionSecurity::proofLabel).value();
    // With X25519 either side reaches the same shared secret from its own private key and the
    // other's public key, so the host can check the proof with what it stored at pairing.
    const SymmetricKey key =
        SessionSecurity::deviceKey(device.key, hostKey->privateKey.publicKey(), hostKey->hostID, device.id);
    HostMessage::Hello hello;
    hello.version = 3;
    hello.deviceID = device.id;
    hello.deviceName = device.id + "'s iPad";
    hello.proof = ByteBuffer::copy(SessionSecurity::proof(key, secret));
    // The queue isn't run here, so a test can send several hellos before the host handles the
    // first.
    device.channel->send(hello);
  }

  // The goodbye the device received, if any.
  std::optional<std::string> goodbyeTo(Device& device) {
    // Reads a single message. Nothing received, a message of another kind and a failed receive all
    // give no value.
    auto reply = spawn(main, device.channel->receive());
    main.runUntilIdle();
    if (!reply.isDone()) return std::nullopt;
    // result() throws again what the receive threw, for example on a closed connection, and that
    // counts as no goodbye.
    try {
      const HostMessage message = reply.result();
      if (const auto* bye = message.as<HostMessage::Goodbye>()) return bye->reason;
    } catch (...) {
    }
    return std::nullopt;
  }

  std::vector<std::string> notificationTitles() const {
    // Covers all notifications since the fixture was made; make() clears the logs but not these.
    std::vector<std::string> titles;
    for (const auto& n : environment.notificationCenter.posted()) titles.push_back(n.title);
    return titles;
  }

  testing::LogCapture logs;
  testing::FakeHostEnvironment environment;
  // Wraps the environment's recorder, so it is declared after the environment, and tests read the
  // created assertions from there.
  RefusablePower power{environment.recordingPower};
  testing::FakeServices services;
  ManualQueue main{"main"};  // ends first, with the tasks that use the above
  // Empty until pairedDevice() has run; sayHello() depends on it.
  std::optional<HostIdentity> hostKey;
  std::shared_ptr<HostController> controller;
  std::vector<Field> observed;
};

TEST_F(HostControllerTest, ReadsEachSettingWithItsDefault) {
  struct Case {
    std::map<std::string, SettingValue> stored;
    bool allowConnections;
    HostController::DisplayMode displayMode;
    bool staysAwake;
    // The expected value of all five feature switches at once.
    bool switches;
  };
  using Mode = HostController::DisplayMode;
  // Unknown text and values of the wrong type fall back to the default: "EXTEND", "sideways" and 3
  // all give mirror, and the text "no" leaves connections allowed.
  const Case cases[] = {
      {{}, true, Mode::mirror, false, true},
      {{{"displayMode", "extend"}}, true, Mode::extend, false, true},
      {{{"displayMode", "EXTEND"}}, true, Mode::mirror, false, true},
      {{{"displayMode", "sideways"}}, true, Mode::mirror, false, true},
      {{{"displayMode", 3}}, true, Mode::mirror, false, true},
      {{{"allowConnections", "no"}}, true, Mode::mirror, false, true},
      {{{"allowConnections", false}, {"staysAwakeOnPower", true}}, false, Mode::mirror, true, true},
      {{{"sharesCamera", false},
        {"sendsSound", false},
        {"sharesMicrophone", false},
        {"syncsClipboard", false},
        {"receivesFiles", false}},
       true,
       Mode::mirror,
       false,
       false},
  };
  for (const auto& c : cases) {
    // The store is shared by all rows, so each key is removed before a row writes its own;
    // otherwise a value would leak into the next row.
    for (const char* key : {"displayMode", "allowConnections", "staysAwakeOnPower", "sharesCamera", "sendsSound",
                            "sharesMicrophone", "syncsClipboard", "receivesFiles"}) {
      environment.memorySettings.remove(key);
    }
    for (const auto& [key, value] : c.stored) environment.memorySettings.set(key, value);
    HostController& host = make();
    SCOPED_TRACE(c.stored.size());
    EXPECT_EQ(host.allowConnections(), c.allowConnections);
    EXPECT_EQ(host.displayMode(), c.displayMode);
    EXPECT_EQ(host.staysAwakeOnPower(), c.staysAwake);
    EXPECT_EQ(std::vector<bool>({host.sharesCamera(), host.sendsSound(), host.sharesMicrophone(), host.syncsClipboard(),
                                 host.receivesFiles()}),
              std::vector<bool>(5, c.switches));
    // No listener has been started here, so an allowing host still says that it is starting.
    EXPECT_EQ(host.statusText(), c.allowConnections ? "Starting\u2026" : "Not accepting connections");
  }
}

TEST_F(HostControllerTest, NotifiesOnlyOnChangeButRunsSideEffectsOnEveryAssignment) {
  HostController& host = make();
  // The default is already on, so no change is reported, yet the value is written to the store and
  // the log.
  host.setSyncsClipboard(true);
  EXPECT_TRUE(observed.empty());
  EXPECT_EQ(environment.memorySettings.boolean("syncsClipboard"), true);
  host.setSyncsClipboard(false);
  // Again the value it already had: no observer call, but the log line and the audio service's
  // settings change still come.
  host.setSendsSound(true);
  EXPECT_EQ(observed, std::vector<Field>{Field::syncsClipboard});
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Clipboard sync switched on", "Clipboard sync switched off",
                                                    "Mac sound on the iPad switched on"}));
  EXPECT_EQ(services.macAudio.settingsChanges, 1);
  host.setDisplayMode(HostController::DisplayMode::extend);
  EXPECT_EQ(environment.memorySettings.text("displayMode"), "extend");
}

// Settings changed by another program take effect as from the window; the
// ones that read as before run nothing.
TEST_F(HostControllerTest, SettingsChangedElsewhereAreAppliedAsFromTheWindow) {
  HostController& host = make();
  listening();
  observed.clear();
  logs.clear();
  host.settingsChangedElsewhere();
  EXPECT_TRUE(observed.empty());
  EXPECT_TRUE(logs.lines().empty());

  environment.memorySettings.set("syncsClipboard", false);
  environment.memorySettings.set("displayMode", std::string("extend"));
  environment.memorySettings.set("allowConnections", false);
  host.settingsChangedElsewhere();
  main.runUntilIdle();
  EXPECT_FALSE(host.syncsClipboard());
  EXPECT_EQ(host.displayMode(), HostController::DisplayMode::extend);
  EXPECT_FALSE(host.allowConnections());
  EXPECT_EQ(host.listener(), nullptr);
  EXPECT_EQ(host.statusText(), "Not accepting connections");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"Clipboard sync switched off"});

  environment.memorySettings.set("allowConnections", true);
  host.settingsChangedElsewhere();
  main.runUntilIdle();
  EXPECT_NE(host.listener(), nullptr);
}

TEST_F(HostControllerTest, SwitchingTheCameraOffResetsTheFeedAndRemovesTheExtension) {
  HostController& host = make();
  services.cameraFeed.camera = true;
  // On is the default, so this is a real change.
  host.setSharesCamera(false);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"iPad camera switched off", "Camera switched off on this Mac"}));
  EXPECT_EQ(services.cameraFeed.resets, 1);
  EXPECT_EQ(services.cameraExtension.deactivations, 1);
  host.setSharesCamera(true);
  // Exactly one activation also shows that making the controller didn't activate the extension.
  EXPECT_EQ(services.cameraExtension.activations, 1);
}

TEST_F(HostControllerTest, HoldsTheStayAwakeAssertionOnlyWhileWantedAndLogsEachTransitionOnce) {
  HostController& host = make();
  // On battery the setting alone gives no assertion, and nothing is logged either, as the two
  // lines at the end show.
  environment.recordingPower.powerSource = "Battery Power";
  host.setStaysAwakeOnPower(true);
  EXPECT_EQ(host.sleepAssertion(), 0u);

  environment.recordingPower.powerSource = "AC Power";
  // The changed power source is picked up at an update. The second call finds the assertion held
  // and must not create another, which would be left over at release.
  host.updateSleepAssertion();
  host.updateSleepAssertion();
  ASSERT_EQ(environment.recordingPower.created().size(), 1u);
  EXPECT_EQ(environment.recordingPower.created()[0].name, "Tarnwick Host is waiting for connections");
  EXPECT_EQ(environment.recordingPower.created()[0].type, PowerManagement::AssertionType::preventUserIdleSystemSleep);
  EXPECT_NE(host.sleepAssertion(), 0u);

  // Switching off releases the assertion at once, without waiting for another update.
  host.setStaysAwakeOnPower(false);
  EXPECT_EQ(host.sleepAssertion(), 0u);
  EXPECT_EQ(environment.recordingPower.heldCount(), 0u);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Staying awake for connections", "Allowing sleep"}));
}

TEST_F(HostControllerTest, AFailedAssertionIsLoggedOnceAndNeverAsStayingAwake) {
  HostController& host = make();
  power.refuses = true;
  host.setStaysAwakeOnPower(true);
  // Six attempts in all, counting the one made by the setter, and still one log line.
  for (int poll = 0; poll < 5; ++poll) host.updateSleepAssertion();
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"Couldn't keep the Mac awake for connections"});
  EXPECT_EQ(host.sleepAssertion(), 0u);

  power.refuses = false;
  // A refusal isn't final: the next update tries again, and success is logged as a new transition.
  host.updateSleepAssertion();
  // "Allowing sleep" appears only now, because nothing was held during the refusals and so nothing
  // was released.
  host.setStaysAwakeOnPower(false);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Couldn't keep the Mac awake for connections",
                                                    "Staying awake for connections", "Allowing sleep"}));
}

TEST_F(HostControllerTest, AddsAndRemovesTrustedRanges) {
  HostController& host = make();
  listening();
  // No value means the range was accepted; otherwise the text to show is returned.
  EXPECT_EQ(host.addTrustedRange("10.6.0.0/24"), std::nullopt);
  // The queue hasn't run since the range was added, so the single creation expected below covers
  // everything queued from there to the next run.
  const int listenersAfterAdd = environment.fakeTransport.creations();
  logs.clear();

  const std::string error = "Enter a range like 10.6.0.0/24 (IPv4 /8 or narrower).";
  EXPECT_EQ(host.addTrustedRange("10.6.0.5/24"), std::nullopt);
  // A /4 is wider than the /8 limit and "office" is no range at all; both give the same message
  // and leave the list as it was.
  EXPECT_EQ(host.addTrustedRange("10.0.0.0/4"), error);
  EXPECT_EQ(host.addTrustedRange("office"), error);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(host.trustedRanges().size(), 1u);

  // This range isn't in the list. The list stays the same, but it is logged all the same.
  host.removeTrustedRange(*IPRange::parse("192.168.9.0/24"));
  main.runUntilIdle();
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"Trusted ranges: 10.6.0.0/24"});
  EXPECT_EQ(environment.fakeTransport.creations(), listenersAfterAdd + 1);

  host.removeTrustedRange(host.trustedRanges().at(0));
  EXPECT_EQ(logs.lines().back(), "Trusted ranges: none");
  // An empty list is stored as an empty array; the key isn't removed.
  EXPECT_EQ(environment.memorySettings.array("trustedNetworkRanges"), SettingValue::Array{});
}

TEST_F(HostControllerTest, OffersSetupItemsForSwitchesThatAreOn) {
  services.cameraExtension.hint = "camera hint";
  services.audioDriver.hint = "audio hint";
  struct Case {
    bool camera, sound, microphone;
    std::vector<MacSetupItem> items;
  };
  const MacSetupItem camera{HostFeatures::camera, "camera hint"};
  const MacSetupItem audio{HostFeatures(0x030), "audio hint"};
  // Sound and microphone share one item, so three switches on give two items, and the microphone
  // alone is enough for the audio item.
  const Case cases[] = {
      {true, true, true, {camera, audio}},
      {true, false, false, {camera}},
      {false, false, true, {audio}},
      {false, false, false, {}},
  };
  HostController& host = make();
  for (const auto& c : cases) {
    host.setSharesCamera(c.camera);
    host.setSendsSound(c.sound);
    host.setSharesMicrophone(c.microphone);
    EXPECT_EQ(host.macSetupItems(), c.items);
  }
  // With sound and microphone still off from the last row, only the camera could offer an item,
  // and without a hint it offers none.
  services.cameraExtension.hint.reset();
  host.setSharesCamera(true);
  EXPECT_TRUE(host.macSetupItems().empty());
}

TEST_F(HostControllerTest, RetriesAFailingListenerTenTimesHalfASecondApart) {
  // More failures than could be used up, so no creation succeeds during this test.
  environment.fakeTransport.failCreations(1000, TransportError::posix(EADDRINUSE, "Address already in use"));
  HostController& host = make();
  host.restartListener();
  // Ten retries half a second apart take 5 seconds; the other 15 show that no more follow.
  main.advance(20s);
  // The first attempt and its ten retries.
  EXPECT_EQ(environment.fakeTransport.creations(), 11);
  EXPECT_EQ(logs.countStartingWith("Listener failed: Address already in use"), 11u);
  EXPECT_EQ(host.statusText(), "Couldn't listen on port 47800: Address already in use");

  // A later restart tries once more, without new retries until one was ready.
  host.restartListener();
  main.advance(20s);
  // 11 + 1: the used-up retries aren't given back by the restart alone.
  EXPECT_EQ(environment.fakeTransport.creations(), 12);
}

TEST_F(HostControllerTest, KeepsExactlyOneListenerAndIgnoresStaleReports) {
  HostController& host = make();
  testing::FakeListener& first = listening();
  EXPECT_EQ(host.statusText(), "No paired devices yet: choose Pair New Device\u2026");
  host.restartListener();
  host.restartListener();  // before the first has reported cancelled
  main.runUntilIdle();
  auto listeners = environment.fakeTransport.listeners();
  // Two restarts in a row led to one new listener. Two at once would compete for the same port.
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_TRUE(first.isCancelled());
  EXPECT_FALSE(listeners[1]->isCancelled());
  EXPECT_EQ(host.listener().get() != nullptr, true);

  // A late failure of the superseded listener changes nothing.
  first.report({ListenerState::Kind::failed, TransportError::posix(ECONNABORTED, "aborted")});
  main.runUntilIdle();
  // Reports have to be matched to the listener they came from, or the old one's failure would drop
  // its successor.
  EXPECT_NE(host.listener(), nullptr);
  EXPECT_EQ(logs.countStartingWith("Listener failed"), 0u);
}

// A keychain that has not answered (a prompt waits for a person) holds up
// nothing: the listener listens, with no key to take a connection, and the
// stored key comes in once the keychain answers, given to the same listener.
TEST_F(HostControllerTest, TheListenerListensWhileTheKeychainIsAskedAndTakesTheStoredKeyWhenItAnswers) {
  pairedDevice("D1");
  ManualQueue keychain{"keychain"};
  HostController& host = make(&keychain);
  testing::FakeListener& first = listening();
  ASSERT_TRUE(first.parameters.tls);
  ASSERT_EQ(first.parameters.tls->preSharedKeys.size(), 1u);  // nothing connects with it
  EXPECT_EQ(first.parameters.tls->preSharedKeys[0].identity, SessionSecurity::placeholderIdentity);
  EXPECT_NE(host.identity().privateKey.publicKey(), hostKey->privateKey.publicKey());
  EXPECT_EQ(host.identity().hostID, hostKey->hostID);

  keychain.runUntilIdle();
  main.runUntilIdle();
  EXPECT_EQ(host.identity().privateKey.publicKey(), hostKey->privateKey.publicKey());
  EXPECT_FALSE(first.isCancelled());
  EXPECT_EQ(environment.fakeTransport.latest().get(), &first);
  const auto keys = first.keys();
  ASSERT_EQ(keys.size(), 1u);  // the paired device's
  EXPECT_NE(keys[0].identity, SessionSecurity::placeholderIdentity);
}

// A keychain without the key gets the new one, stored from its own queue.
TEST_F(HostControllerTest, ANewKeyIsStoredFromTheKeychainsQueue) {
  ManualQueue keychain{"keychain"};
  HostController& host = make(&keychain);
  keychain.runUntilIdle();
  main.runUntilIdle();
  EXPECT_EQ(logs.countStartingWith("Created this Mac's pairing identity"), 1u);
  EXPECT_FALSE(environment.memoryKeychain.item(HostIdentity::keychainService(), "host-key"));
  keychain.runUntilIdle();
  const auto stored = environment.memoryKeychain.item(HostIdentity::keychainService(), "host-key");
  ASSERT_TRUE(stored);
  const auto raw = host.identity().privateKey.rawRepresentation();
  EXPECT_EQ(stored->secret, Keychain::Bytes(raw.begin(), raw.end()));
}

TEST_F(HostControllerTest, AdvertisesTheReadyListenerUnderTheComputersName) {
  make();
  listening();
  main.runUntilIdle();
  ASSERT_EQ(environment.discovery.advertisements().size(), 1u);
  // The test sets no name; this one comes from the fake environment.
  EXPECT_EQ(environment.discovery.advertisements()[0].service.name, "Studio");
  EXPECT_EQ(environment.discovery.advertisements()[0].service.type, "_tarnwick._tcp");
}

TEST_F(HostControllerTest, RefusesConnectionsFromOutsideTheLocalNetwork) {
  make();
  testing::FakeListener& listener = listening();
  auto stranger = std::make_shared<FakeConnection>();
  // The address is in a block reserved for documentation, so it belongs to no private network, and
  // no trusted range has been added.
  stranger->setRemoteEndpoint(NetworkEndpoint::host("203.0.113.5", 1234));
  listener.deliver(stranger);
  main.runUntilIdle();
  EXPECT_EQ(logs.lines().back(), "Refused connection from 203.0.113.5:1234: not on the local network");
  EXPECT_EQ(stranger->cancelCount(), 1);
  // The check comes before the connection is started, so a refused peer never gets as far as a
  // handshake.
  EXPECT_FALSE(stranger->wasStarted());
}

TEST_F(HostControllerTest, ThePairingWindowLastsTwoMinutesFromItsLastOpening) {
  HostController& host = make();
  listening();
  host.openPairingWindow();
  main.runUntilIdle();
  const std::string firstCode = host.pairingCode().value();
  EXPECT_EQ(firstCode.size(), 6u);
  EXPECT_EQ(host.pairingDeadline(), main.clock().now() + 120s);
  const auto keys = environment.fakeTransport.latest()->keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].identity, SessionSecurity::pairingLabel);

  main.advance(60s);
  host.openPairingWindow();
  main.advance(119s);
  EXPECT_TRUE(host.pairingCode().has_value());
  main.advance(1s);
  EXPECT_FALSE(host.pairingCode().has_value());
  EXPECT_EQ(logs.count("Pairing window opened"), 2u);
  EXPECT_EQ(logs.count("Pairing window closed"), 1u);
  EXPECT_EQ(environment.fakeTransport.latest()->keys().at(0).identity, SessionSecurity::placeholderIdentity);
}

// Key set changes reach the running listener in place: it is neither
// cancelled nor replaced, so a device that connects the moment it has paired
// finds the port open, and the status follows as a new listener's would.
TEST_F(HostControllerTest, KeySetChangesReachTheRunningListenerWithoutARestart) {
  Device ana = pairedDevice("ANA");
  HostController& host = make();
  testing::FakeListener& listener = listening();
  const auto identities = [&] {
    std::vector<std::string> found;
    for (const auto& key : listener.keys()) found.push_back(key.identity);
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::string anaIdentity = SessionSecurity::deviceIdentity("ANA");
  const std::string benIdentity = SessionSecurity::deviceIdentity("BEN");
  const std::string pairing(SessionSecurity::pairingLabel);
  EXPECT_EQ(identities(), std::vector<std::string>{anaIdentity});

  host.openPairingWindow();
  main.runUntilIdle();
  EXPECT_EQ(identities(), (std::vector<std::string>{anaIdentity, pairing}));
  std::shared_ptr<KeyUseLimit> guesses;
  for (const auto& key : listener.keys())
    if (key.identity == pairing) guesses = key.uses;
  ASSERT_NE(guesses, nullptr);
  EXPECT_EQ(guesses->remaining(), HostController::pairingFailureLimit);

  // A pairing closes the window: the new device's key comes in, the
  // pairing key and its remaining guesses go.
  host.handleSessionEvent({Event::Paired{{"BEN", "Ben's iPad", X25519PrivateKey::generate().publicKey(),
                                          std::chrono::system_clock::now()}}},
                          nullptr);
  main.runUntilIdle();
  EXPECT_FALSE(host.pairingCode());
  EXPECT_EQ(guesses->remaining(), 0);
  const std::vector<std::string> both = {anaIdentity, benIdentity};
  EXPECT_EQ(identities(), both);

  // A pairing that completes after the window has closed still adds its key.
  host.handleSessionEvent({Event::Paired{{"CAI", "Cai's iPad", X25519PrivateKey::generate().publicKey(),
                                          std::chrono::system_clock::now()}}},
                          nullptr);
  EXPECT_EQ(identities().size(), 3u);
  host.removePairedDevice("CAI");
  host.removePairedDevice("ANA");
  main.runUntilIdle();
  EXPECT_EQ(identities(), std::vector<std::string>{benIdentity});

  EXPECT_EQ(environment.fakeTransport.creations(), 1);
  EXPECT_FALSE(listener.isCancelled());
  EXPECT_EQ(host.listener().get() != nullptr, true);
  EXPECT_EQ(listener.keyChanges(), 5);
  EXPECT_EQ(environment.discovery.advertisements().size(), 1u);

  // With no key left the listener holds the placeholder; the status is the
  // idle text for what the keys now allow.
  host.removePairedDevice("BEN");
  main.runUntilIdle();
  ASSERT_EQ(listener.keys().size(), 1u);
  EXPECT_EQ(listener.keys()[0].identity, SessionSecurity::placeholderIdentity);
  EXPECT_EQ(host.statusText(), "No paired devices yet: choose Pair New Device\u2026");
  host.openPairingWindow();
  EXPECT_EQ(host.statusText(), "Waiting for a paired device (port 47800)");
  host.closePairingWindow();
  EXPECT_EQ(host.statusText(), "No paired devices yet: choose Pair New Device\u2026");
  EXPECT_EQ(environment.fakeTransport.creations(), 1);
}

// What needs a new listener still gets one: the trusted ranges change the
// interfaces it may use, and a listener that is down comes back when the
// window opens.
TEST_F(HostControllerTest, PolicyChangesAndAStoppedListenerStillRestart) {
  HostController& host = make();
  testing::FakeListener& first = listening();
  ASSERT_FALSE(host.addTrustedRange("10.8.0.0/24"));
  main.runUntilIdle();
  EXPECT_TRUE(first.isCancelled());
  EXPECT_EQ(environment.fakeTransport.creations(), 2);
  EXPECT_TRUE(environment.fakeTransport.latest()->parameters.prohibitedInterfaceKinds.empty());

  // A range stored behind the controller's back: the next key change finds
  // the policy changed as well and restarts.
  auto second = environment.fakeTransport.latest();
  NetworkAccess::saveTrustedRanges(environment.memorySettings, {});
  host.openPairingWindow();
  main.runUntilIdle();
  EXPECT_TRUE(second->isCancelled());
  EXPECT_EQ(environment.fakeTransport.creations(), 3);
  EXPECT_FALSE(environment.fakeTransport.latest()->parameters.prohibitedInterfaceKinds.empty());

  environment.fakeTransport.latest()->report({ListenerState::Kind::failed, TransportError::posix(EADDRINUSE)});
  environment.fakeTransport.failCreations(1000, TransportError::posix(EADDRINUSE, "Address already in use"));
  main.advance(20s);
  ASSERT_EQ(host.listener(), nullptr);
  const int tried = environment.fakeTransport.creations();
  host.closePairingWindow();
  EXPECT_EQ(environment.fakeTransport.creations(), tried + 1);
}

TEST_F(HostControllerTest, FiveFailedAuthenticationsCloseThePairingWindowOnce) {
  HostController& host = make();
  host.handleSessionEvent({Event::AuthenticationFailed{}}, nullptr);  // closed: ignored
  host.openPairingWindow();
  // The fifth failure closes the window and the sixth meets a closed one, so the count stays at 5
  // and one notification is posted. Had the failure before the opening counted, the window would
  // have closed one attempt earlier.
  for (int i = 0; i < 6; ++i) host.handleSessionEvent({Event::AuthenticationFailed{}}, nullptr);
  EXPECT_FALSE(host.pairingCode().has_value());
  EXPECT_EQ(host.failedPairingAttempts(), 5);
  EXPECT_EQ(notificationTitles(), std::vector<std::string>{"Pairing stopped"});
  EXPECT_EQ(environment.notificationCenter.posted()[0].body,
            "5 wrong codes were tried. Open pairing again if this was you.");
}

TEST_F(HostControllerTest, APairingStoresTheDeviceOnceAndClosesTheWindow) {
  HostController& host = make();
  host.openPairingWindow();
  // Four failures are one short of the limit, so the window is still open when the pairing
  // arrives.
  for (int i = 0; i < 4; ++i) host.handleSessionEvent({Event::AuthenticationFailed{}}, nullptr);
  PairedDevice device{"D1", "Ana's iPad", {}, std::chrono::system_clock::now()};
  host.handleSessionEvent({Event::Paired{device}}, nullptr);
  // The same ID with a new key, as when a device pairs again: the entry is replaced and not added
  // twice. Each pairing still posts its own notification.
  device.publicKey[0] = 9;
  host.handleSessionEvent({Event::Paired{device}}, nullptr);
  ASSERT_EQ(host.pairedDevices().size(), 1u);
  EXPECT_EQ(host.pairedDevices()[0].publicKey[0], 9);
  EXPECT_FALSE(host.pairingCode().has_value());
  EXPECT_EQ(notificationTitles(), (std::vector<std::string>{"Paired with Ana's iPad", "Paired with Ana's iPad"}));
  // Read through a separate store, which shows that the new key was saved and not only held in
  // memory.
  const auto stored = PairingStore(environment.memorySettings, environment.memoryKeychain).loadPairedDevices();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].publicKey, host.pairedDevices()[0].publicKey);
}

TEST_F(HostControllerTest, ANewSessionReplacesTheCurrentOneAfterItHasFinished) {
  Device ana = pairedDevice("ANA");
  Device ben = pairedDevice("BEN");
  HostController& host = make();
  listening();
  connect(ana);
  sayHello(ana);
  main.runUntilIdle();
  // The shared pointer keeps the first session's connection alive, so it can be examined after the
  // controller has let go of it.
  const auto anaConnection = host.connection();
  ASSERT_NE(anaConnection, nullptr);
  EXPECT_EQ(host.activeDeviceID(), "ANA");
  EXPECT_EQ(host.statusText(), "Connecting\u2026");
  // The event is handed in directly, since these tests run no real stream. It makes the session
  // count as streamed, so a wrongly handled end would post a notification.
  host.handleSessionEvent({Event::Streaming{"Ana's iPad"}}, anaConnection);

  connect(ben);
  sayHello(ben);
  main.runUntilIdle();
  EXPECT_EQ(logs.count("A new session replaces the current one"), 1u);
  EXPECT_TRUE(anaConnection->isFinished());
  EXPECT_EQ(host.activeDeviceID(), "BEN");
  EXPECT_NE(host.connection(), anaConnection);
  // Ana's end event came after she stopped being current: no "disconnected".
  EXPECT_EQ(notificationTitles(), std::vector<std::string>{"Ana's iPad is viewing and controlling this Mac"});
}

TEST_F(HostControllerTest, TheNewestOfTwoQuickActivationsWinsAndTheOtherEndsWithoutASession) {
  Device ana = pairedDevice("ANA");
  Device ben = pairedDevice("BEN");
  Device cai = pairedDevice("CAI");
  HostController& host = make();
  listening();
  connect(ana);
  sayHello(ana);
  main.runUntilIdle();
  const auto anaConnection = host.connection();

  // Both connect before either says hello, so the two activations can arrive together while Ana's
  // session is current.
  connect(ben);
  connect(cai);
  sayHello(ben);
  sayHello(cai);  // both arrive before Ana's session has ended
  main.runUntilIdle();

  EXPECT_TRUE(anaConnection->isFinished());
  EXPECT_EQ(host.activeDeviceID(), "CAI");
  // Ben proved who he was but lost to the later hello, so he is told why before his connection
  // ends.
  EXPECT_EQ(goodbyeTo(ben), "A new session replaces the current one");
  EXPECT_EQ(logs.countStartingWith("Handshake with "), 1u);
  // Ending Ana's and Ben's connections must not touch the winner's.
  EXPECT_EQ(cai.hostEnd->cancelCount(), 0);
  EXPECT_FALSE(host.connection()->isFinished());
}

TEST_F(HostControllerTest, SwitchingConnectionsOffEndsTheSessionAndDropsTheKeptDisplay) {
  Device ana = pairedDevice("ANA");
  HostController& host = make();
  listening();
  host.setStaysAwakeOnPower(true);
  connect(ana);
  sayHello(ana);
  main.runUntilIdle();
  const auto session = host.connection();
  auto kept = std::make_shared<testing::FakeVirtualDisplay>();
  services.displays.keptDisplay = control::KeptDisplay{kept, "OLD", 100, 100, 2};
  auto listener = environment.fakeTransport.latest();
  logs.clear();

  host.setAllowConnections(false);
  EXPECT_EQ(host.statusText(), "Not accepting connections");
  main.runUntilIdle();
  EXPECT_TRUE(session->discardsDisplay());
  EXPECT_TRUE(session->isFinished());
  EXPECT_EQ(kept->removals, 1);
  EXPECT_FALSE(services.displays.heldDisplay());
  EXPECT_TRUE(listener->isCancelled());
  EXPECT_EQ(host.listener(), nullptr);
  EXPECT_EQ(host.sleepAssertion(), 0u);
  EXPECT_EQ(logs.count("Allowing sleep"), 1u);
  EXPECT_EQ(environment.memorySettings.boolean("allowConnections"), false);
}

TEST_F(HostControllerTest, RemovingTheActiveDeviceEndsItsSessionAndTakesItsKeyFromTheListener) {
  Device ana = pairedDevice("ANA");
  HostController& host = make();
  listening();
  connect(ana);
  sayHello(ana);
  main.runUntilIdle();
  const auto session = host.connection();
  auto kept = std::make_shared<testing::FakeVirtualDisplay>();
  services.displays.keptDisplay = control::KeptDisplay{kept, "SOMEONE ELSE", 100, 100, 2};
  const int before = environment.fakeTransport.creations();
  host.removePairedDevice("ANA");
  main.runUntilIdle();
  EXPECT_TRUE(session->discardsDisplay());
  EXPECT_TRUE(session->isFinished());
  EXPECT_EQ(kept->removals, 1);
  EXPECT_TRUE(host.pairedDevices().empty());
  EXPECT_EQ(logs.count("Removed paired device ANA"), 1u);
  // The running listener keeps its socket and holds only the placeholder.
  EXPECT_EQ(environment.fakeTransport.creations(), before);
  const auto keys = environment.fakeTransport.latest()->keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].identity, SessionSecurity::placeholderIdentity);
}

TEST_F(HostControllerTest, AnEndedSessionSetsTheStatusAndNotifiesOnlyWhenItStreamed) {
  struct Case {
    bool streamed;
    std::optional<std::string> reason;
    std::string status;
    std::vector<std::string> bodies;
  };
  // The reason decides the status text, and whether the session streamed decides if a notification
  // is posted. A streamed session without a reason gets the general sentence as its body.
  const Case cases[] = {
      {false, "Capture stopped", "Disconnected: Capture stopped", {}},
      {false, std::nullopt, "Waiting for a paired device (port 47800)", {}},
      {true, std::nullopt, "Waiting for a paired device (port 47800)", {"The session ended."}},
      {true, "Capture stopped", "Disconnected: Capture stopped", {"Capture stopped"}},
  };
  for (const auto& c : cases) {
    Device ana = pairedDevice("ANA");
    HostController& host = make();
    listening();
    connect(ana);
    sayHello(ana);
    main.runUntilIdle();
    const auto session = host.connection();
    // Notifications pile up over the rows, so each row looks only at those posted after this
    // count.
    const auto postedBefore = environment.notificationCenter.posted().size();
    // Posts a notification of its own, which the loop below skips by starting one later for a
    // streamed session.
    if (c.streamed) host.handleSessionEvent({Event::Streaming{"Ana's iPad"}}, session);
    host.handleSessionEvent({Event::Ended{c.reason}}, session);
    EXPECT_EQ(host.statusText(), c.status);
    EXPECT_FALSE(host.isStreaming());
    // The controller lets go of the connection while handling the event, without a run of the
    // queue.
    EXPECT_EQ(host.connection(), nullptr);
    EXPECT_EQ(host.streamingDevice(), std::nullopt);
    std::vector<std::string> bodies;
    const auto posted = environment.notificationCenter.posted();
    for (std::size_t i = postedBefore + (c.streamed ? 1 : 0); i < posted.size(); ++i) {
      EXPECT_EQ(posted[i].title, "Ana's iPad disconnected");
      bodies.push_back(posted[i].body);
    }
    EXPECT_EQ(bodies, c.bodies);
    // The controller no longer refers to this connection, so endSessionAndController() can't reach
    // it. Cancelling the device's end lets the session's tasks finish before the next row.
    ana.deviceEnd->forceCancel();
    endSessionAndController();
  }
}

}  // namespace
}  // namespace tarnwick
