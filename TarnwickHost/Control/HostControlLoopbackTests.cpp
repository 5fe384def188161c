// Host control against the client library over real TLS with pre-shared
// keys on loopback: the controller's own listener, admission and handshake
// against HostSession's pairing and connecting, and a raw client channel
// for the handshake's refusals.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <thread>

#include "Base/BootTimeClock.h"
#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "HostClient/HostSession.h"
#include "HostClient/NetworkSessionConnector.h"
#include "Platform/Cursor/Fake/FakeCursorSource.h"
#include "Platform/Desktop/Fake/RecordingDownloadMarking.h"
#include "Platform/Pasteboard/Fake/MemoryPasteboard.h"
#include "Platform/Transport/Linux/SocketListener.h"
#include "Platform/Transport/Linux/SocketTransport.h"
#include "Platform/Transport/Testing/LoopbackTls.h"
#include "Platform/Transport/Testing/StagedTlsClient.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "RemoteCore/MessageChannel.h"
#include "RemoteCore/SessionSecurity.h"
#include "TarnwickHost/Control/HostController.h"
#include "TarnwickHost/DesktopSync/SessionDesktopBridge.h"
#include "TarnwickHost/Testing/FakeHostEnvironment.h"
#include "TarnwickHost/Testing/FakeServices.h"
#include "TarnwickHost/Testing/FakeSessionServices.h"
#include "TarnwickHost/Testing/LogCapture.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Drives a host controller through real loopback sockets, with the controller on one thread queue,
// the client on another and the test thread waiting for both. The fixture owns the whole set;
// tests reach the controller through onMain(), poll with eventually() and turn client coroutines
// into results with finished() or failureOf(). Most tests start the listener, change its state
// through listening() and then connect. Services are fakes except where the clipboard and file
// paths are exercised. The derived streaming fixture adds session services, and the busy-port test
// stands alone on a manual queue with virtual time.
template <typename T>
T finished(const TaskHandle<T>& task, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!task.isDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  if (!task.isDone()) {
    // Cancelled before the throw, so the abandoned coroutine does not go on using the test's
    // objects for longer than it must.
    task.cancel();
    throw std::runtime_error("test: task did not finish");
  }
  return task.result();
}

// Gives a value only when the task failed with exactly this kind of error. Success, a timeout and
// any other exception all give nullopt, so has_value() also proves that the task ended in time.
template <typename E, typename T>
std::optional<E> failureOf(const TaskHandle<T>& task) {
  try {
    finished(task);
  } catch (const Failure<E>& failure) {
    return failure.value();
  } catch (...) {
  }
  return std::nullopt;
}

// Holds everything a test needs for host and client. The controller belongs to the main queue, so
// it is touched through onMain() and is also destroyed there.
class HostControlLoopbackTest : public ::testing::Test {
 protected:
  // The body runs after all the members below are built, so the controller can be given references
  // to them. Without streams it gets no session services, and a connected device then stays at the
  // connecting stage.
  explicit HostControlLoopbackTest(bool streams = false) {
    environment.transportInUse = &transport;
    HostControllerOptions options;
    options.port = 0;  // any free port, read back from the listener
    options.listenAddress = NetworkEndpoint::IPv4{{127, 0, 0, 1}};
    controller =
        HostController::make(main, environment,
                             {services.displays, services.cameraExtension, services.cameraFeed, services.macAudio,
                              services.audioDriver, nullptr, streams ? &sessionServices : nullptr},
                             options);
  }
  // The controller has to be let go on its own queue. The wait keeps the members it refers to
  // alive until that has happened.
  ~HostControlLoopbackTest() override {
    std::promise<void> done;
    main.post([&] {
      controller->setAllowConnections(false);
      controller.reset();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Runs `f` on the controller's queue and returns its value.
  template <typename F>
  auto onMain(F f) {
    // The posted lambda refers to this local task, which is fine because get() blocks until it has
    // run. An exception from f comes out of get() on the test thread. Called from the main queue
    // itself, this would wait for itself forever.
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    main.post([&task] { task(); });
    return result.get();
  }
  // The predicate runs on the main queue, so it may read the controller directly. It is polled
  // every 2 ms, and false means that the limit passed without a true answer.
  template <typename P>
  bool eventually(P predicate, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (onMain(predicate)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // (Re)starts the listener and waits until it is ready; returns its endpoint.
  NetworkEndpoint listening(std::function<void(HostController&)> change = nullptr) {
    onMain([&] {
      // A change replaces the restart: passing an empty lambda restarts nothing and just waits for
      // the current listener to be ready and returns its endpoint.
      if (change) {
        change(*controller);
      } else {
        controller->restartListener();
      }
      return 0;
    });
    // 0 stands for no port yet. The lambda writes it on the main queue, and the test thread reads
    // it only after onMain() has returned.
    std::uint16_t port = 0;
    EXPECT_TRUE(eventually([&] {
      // Having a port is not enough: no retry may be pending and the status must have left its
      // starting text.
      auto l = controller->listener();
      port = l ? l->port() : 0;
      return port != 0 && controller->listenerAttempts() == 0 && controller->statusText() != "Starting\u2026";
    }));
    return NetworkEndpoint::host("127.0.0.1", port);
  }

  // A raw client channel with the given pre-shared key; its handshake done.
  std::shared_ptr<MessageChannel> rawClient(const NetworkEndpoint& endpoint, std::string identity, SymmetricKey key) {
    // Skips HostSession, so a test can choose the identity, the key and the first message freely.
    auto connection = transport.makeConnection(
        endpoint, SessionSecurity::clientParameters(std::move(identity), std::move(key), clientSettings));
    auto channel = MessageChannel::make(connection, clientSettings, environment.interfaces);
    finished(spawn(clientQueue, channel->start()));
    return channel;
  }
  // Gives the reason only if the first reply is a Goodbye. Another message, a closed channel or a
  // timeout gives nullopt, which differs from every expected text.
  std::optional<std::string> goodbyeAfter(MessageChannel& channel, HostMessage first) {
    channel.send(first);
    try {
      const HostMessage reply = finished(spawn(clientQueue, channel.receive()));
      if (const auto* bye = reply.as<HostMessage::Goodbye>()) return bye->reason;
    } catch (...) {
    }
    return std::nullopt;
  }

  // Declared so that the queues (and the tasks they still hold) end before
  // the transport and settings those tasks use.
  testing::LogCapture logs;
  // Comes before the transport because the transport is built from its interfaces, and members are
  // built in the order of their declaration.
  testing::FakeHostEnvironment environment;
  SocketTransport transport{environment.interfaces};
  testing::FakeServices services;
  MemorySettingsStore clientSettings;
  LibavVideoDecompression decompression;
  NetworkSessionConnector connector{transport, clientSettings, environment.interfaces};
  ThreadQueue main{"main"};
  ThreadQueue clientQueue{"client"};
  BootTimeClock contactClock;
  // Shared by the client calls of a test, so pairing and connecting use the same queue, connector
  // and settings.
  HostSessionEnvironment client{clientQueue, connector, clientSettings, decompression, contactClock};
  // What a streaming session drives: doubles, but the real clipboard and
  // file receiving over an in-memory clipboard.
  testing::FakeSession session;
  ThreadQueue images{"images"};
  MemoryPasteboard pasteboard;
  FakeCursorSource cursor;
  RecordingDownloadMarking marking;
  DesktopMonitor::Services monitors{main,
                                    images,
                                    pasteboard,
                                    cursor,
                                    session.settings,
                                    [](std::uint32_t) {
                                      return GlobalRect{0, 0, 1920, 1080};
                                    },
                                    [](const std::vector<std::uint8_t>&) { return std::nullopt; },
                                    [](std::string_view l) { log(l); }};
  SessionReceiving::FileServices fileServices{session.settings, environment.notificationCenter, marking,
                                              [](std::string_view l) { log(l); }};
  SessionDesktopBridge desktop{monitors, fileServices};
  // Both yes-or-no checks answer true: startSession() is not refused for lack of accessibility
  // access, and it may offer sound and the microphone.
  SessionServices sessionServices{session.streaming,
                                  session.displays,
                                  session.cameraFeed,
                                  session.macAudio,
                                  desktop,
                                  session.power,
                                  session.settings,
                                  [] { return true; },
                                  [] { return true; },
                                  [this] { return environment.computerName(); }};
  // The destructor's body has already emptied this on the main queue, so no controller is left to
  // be destroyed on the test thread.
  std::shared_ptr<HostController> controller;
};

// Neither a pairing code nor a device key gets through when the host has no devices and no open
// window. The client sees a channel error and the host logs a refusal for each of the two
// attempts.
TEST_F(HostControlLoopbackTest, WithoutDevicesAndWithPairingClosedEveryKeyIsRefused) {
  const auto endpoint = listening();
  EXPECT_EQ(onMain([&] { return controller->statusText(); }), "No paired devices yet: choose Pair New Device\u2026");
  auto pairing = spawn(clientQueue, HostSession::pair(client, endpoint, "123456", "Ana's iPad"));
  EXPECT_TRUE(failureOf<ChannelError>(pairing).has_value());
  // A device key the host never handed out fares no better.
  const auto stranger = X25519PrivateKey::generate();
  // Well formed, with a freshly generated key, but its device ID is not in the host's list.
  HostPairing made{"HOST", "Studio", std::vector<std::uint8_t>(32, 1), "D5A1E4C2-0000-4000-8000-000000000009",
                   std::vector<std::uint8_t>(stranger.rawRepresentation().begin(), stranger.rawRepresentation().end())};
  auto connecting = spawn(clientQueue, HostSession::connect(client, endpoint, made, "Eve's iPad",
                                                            ClientScreen{2048, 1536, 2}, HostFeatures()));
  EXPECT_TRUE(failureOf<ChannelError>(connecting).has_value());
  // The client can fail before the host has written its line, so the count is polled before it is
  // checked.
  EXPECT_TRUE(eventually([&] { return logs.countStartingWith("Refused 127.0.0.1:") == 2; }));
  EXPECT_EQ(logs.countStartingWith("Refused 127.0.0.1:"), 2u);
  const auto lines = logs.lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.ends_with(": failed authentication (wrong code, or an unknown or removed device)");
                         }),
            lines.end());
  EXPECT_EQ(onMain([&] { return controller->pairedDevices().size(); }), 0u);
}

// Follows a device from the code to an active connection, and checks both sides' view of the
// pairing: ID, name, log line and notification.
TEST_F(HostControlLoopbackTest, WithPairingOpenTheDevicePairsAndCanThenConnect) {
  // The first call starts the listener and the second opens the window on the running one, so the
  // window is opened while connections are already possible.
  listening();
  const auto endpoint = listening([](HostController& host) { host.openPairingWindow(); });
  const std::string code = onMain([&] { return controller->pairingCode().value(); });

  const HostPairing pairing = finished(spawn(clientQueue, HostSession::pair(client, endpoint, code, "Ana's iPad")));
  // The device connects at once, as a device does, while the window closes:
  // the same listener knows it by then, and its hello is verified and activated.
  auto connecting = spawn(clientQueue, HostSession::connect(client, endpoint, pairing, "Ana's iPad",
                                                            ClientScreen{2048, 1536, 2}, HostFeatures()));
  EXPECT_EQ(pairing.hostID, onMain([&] { return controller->identity().hostID; }));
  EXPECT_EQ(pairing.hostName, "Studio");
  // Nobody closes the window here: a successful pairing does, which is why the code must be gone
  // as well.
  ASSERT_TRUE(eventually([&] { return controller->pairedDevices().size() == 1 && !controller->pairingCode(); }));
  EXPECT_EQ(onMain([&] { return controller->pairedDevices()[0].id; }), pairing.deviceID);
  EXPECT_EQ(logs.countStartingWith("Paired with Ana's iPad (" + pairing.deviceID + ") from 127.0.0.1:"), 1u);
  EXPECT_EQ(environment.notificationCenter.posted().at(0).title, "Paired with Ana's iPad");
  EXPECT_TRUE(eventually([&] { return controller->activeDeviceID() == pairing.deviceID; }));
  // This fixture passes no session services, so the connection is active but never begins to
  // stream.
  EXPECT_EQ(onMain([&] { return controller->statusText(); }), "Connecting\u2026");
  onMain([&] {
    controller->disconnect();
    return 0;
  });
  // The client was still waiting for its session, so the host's disconnect ends that task with an
  // error.
  EXPECT_TRUE(failureOf<ChannelError>(connecting).has_value());
}

TEST_F(HostControlLoopbackTest, AWrongCodeFailsInTlsAndCountsAgainstTheWindow) {
  listening();
  const auto endpoint = listening([](HostController& host) { host.openPairingWindow(); });
  const std::string code = onMain([&] { return controller->pairingCode().value(); });
  // Differs from the real code in every case: 000000 is tried unless that is the code, and then
  // 000001.
  const std::string wrong = code == "000000" ? "000001" : "000000";
  auto pairing = spawn(clientQueue, HostSession::pair(client, endpoint, wrong, "Mallory's iPad"));
  EXPECT_TRUE(failureOf<ChannelError>(pairing).has_value());
  EXPECT_TRUE(eventually([&] { return controller->failedPairingAttempts() == 1; }));
  EXPECT_EQ(logs.countStartingWith("Refused 127.0.0.1:"), 1u);
  // That line belongs to refusals after the TLS handshake, as in the test of the goodbyes below; a
  // wrong code must not get that far.
  EXPECT_EQ(logs.countStartingWith("Handshake with "), 0u);
}

// Checks that handshakes already under way when the window closes cannot go on testing codes: the
// right code, finished last, must fail too.
TEST_F(HostControlLoopbackTest, SixtyPairingHandshakesAtOnceTestNoMoreCodesThanTheWindowAllows) {
  listening();
  listening([](HostController& host) { host.openPairingWindow(); });
  const std::string code = onMain([&] { return controller->pairingCode().value(); });
  // Read from the listener itself, since the staged clients below take a bare port and not an
  // endpoint.
  const std::uint16_t port = onMain([&] { return controller->listener()->port(); });
  const auto keyOf = [](const std::string& guess) {
    const SymmetricKey key = SessionSecurity::pairingKey(guess);
    return std::vector<std::uint8_t>(key.bytes().begin(), key.bytes().end());
  };
  // Sixty handshakes from as many loopback addresses all get as far as the
  // key exchange before any code is tested; the right code comes last.
  std::vector<std::unique_ptr<testing::StagedTlsClient>> clients;
  for (std::uint8_t i = 0; i < 60; ++i) {
    // For i = 3 the guess is "033333", or "133333" if the code is 000000. The last client, i = 59,
    // holds the right code.
    const std::string guess = i == 59 ? code : (code == "000000" ? "1" : "0") + std::string(5, char('0' + i % 10));
    clients.push_back(std::make_unique<testing::StagedTlsClient>(
        std::array<std::uint8_t, 4>{127, 0, 1, i}, port, std::string(SessionSecurity::pairingLabel), keyOf(guess)));
  }
  // All hellos are finished before any client goes on; with one client at a time, the window would
  // close before the later ones had started.
  for (auto& c : clients) ASSERT_TRUE(c->hello());
  // The wrong codes: only as many are tested as failures close the window.
  for (std::size_t i = 0; i + 1 < clients.size(); ++i) EXPECT_FALSE(clients[i]->finish());
  // The right code fails as well, because the earlier failures have closed the window by now.
  EXPECT_FALSE(clients.back()->finish());
  EXPECT_TRUE(eventually([&] { return !controller->pairingCode(); }));
  EXPECT_TRUE(eventually([&] { return logs.countStartingWith("Refused 127.0.1.") == 60; }));
  // At least the limit rather than exactly it, so failures counted beyond the limit do not break
  // the test.
  EXPECT_GE(onMain([&] { return controller->failedPairingAttempts(); }), HostController::pairingFailureLimit);
  EXPECT_EQ(onMain([&] { return controller->pairedDevices().size(); }), 0u);
  EXPECT_EQ(environment.notificationCenter.posted().at(0).title, "Pairing stopped");

  // A new window gives new tries.
  const auto reopened = listening([](HostController& host) { host.openPairingWindow(); });
  const std::string fresh = onMain([&] { return controller->pairingCode().value(); });
  finished(spawn(clientQueue, HostSession::pair(client, reopened, fresh, "Ana's iPad")));
  EXPECT_TRUE(eventually([&] { return controller->pairedDevices().size() == 1; }));
}

// Connections that never send anything use up places in the listener. The test first fills one
// address's share, then all places from many addresses, and a real device must get through both
// times.
TEST_F(HostControlLoopbackTest, SilentConnectionsBeforeAuthenticationKeepNoDeviceOut) {
  // The refusals of waiting connections are reported by the transport, so its log has to reach the
  // capture for the check below.
  transport.setLog([](std::string_view line) { log(line); });
  listening();
  const auto endpoint = listening([](HostController& host) { host.openPairingWindow(); });
  const std::string code = onMain([&] { return controller->pairingCode().value(); });
  std::vector<int> silent;
  const auto flood = [&](std::uint8_t firstAddress, std::size_t count) {
    const std::uint16_t port = onMain([&] { return controller->listener()->port(); });
    for (std::size_t i = 0; i < count; ++i) {
      // Moves to the next address when one has its full share: with 8 per address, i = 0 to 7 use
      // firstAddress and i = 8 to 15 the one after it. From 3, 64 connections reach 127.0.0.10.
      const std::uint8_t address = std::uint8_t(firstAddress + i / SocketListener::maxHandshakingPerSource);
      silent.push_back(testing::silentSocket(port, {127, 0, 0, address}));
      // A failed ASSERT returns only from this lambda, so the caller wraps the call in
      // ASSERT_NO_FATAL_FAILURE to stop the test.
      ASSERT_GE(silent.back(), 0);
    }
  };

  // 64 silent connections from one address: it gets its share, and the rest
  // are refused and reported in the log.
  for (std::size_t i = 0; i < SocketListener::maxHandshaking; ++i) {
    const std::uint16_t port = onMain([&] { return controller->listener()->port(); });
    silent.push_back(testing::silentSocket(port, {127, 0, 0, 2}));
  }
  // The first refusals are reported at once (as many as came before the line).
  EXPECT_TRUE(eventually([&] {
    const auto lines = logs.lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("Connections waiting for their handshake: refused ") &&
             line.find(" from addresses with 8 waiting already (") != std::string::npos &&
             line.ends_with(" from 127.0.0.2)");
    });
  }));
  const HostPairing pairing = finished(spawn(clientQueue, HostSession::pair(client, endpoint, code, "Ana's iPad")));
  ASSERT_TRUE(eventually([&] { return controller->pairedDevices().size() == 1 && !controller->pairingCode(); }));

  // Every place held by silent connections from many addresses: the device
  // displaces the oldest and connects.
  const auto deviceEndpoint = listening([](HostController&) {});
  // Index of the first connection of the coming flood, which is the oldest of it and the one
  // checked for displacement below.
  const std::size_t before = silent.size();
  ASSERT_NO_FATAL_FAILURE(flood(3, SocketListener::maxHandshaking));
  const int overShare = testing::silentSocket(deviceEndpoint.hostPort()->port, {127, 0, 0, 3});
  EXPECT_TRUE(testing::closedByPeer(overShare, 5s));  // so every place is taken
  auto connecting = spawn(clientQueue, HostSession::connect(client, deviceEndpoint, pairing, "Ana's iPad",
                                                            ClientScreen{2048, 1536, 2}, HostFeatures()));
  EXPECT_TRUE(eventually([&] { return controller->activeDeviceID() == pairing.deviceID; }));
  EXPECT_TRUE(testing::closedByPeer(silent[before], 5s));
  // The newest silent connection is still open: room was made at the old end, not by dropping all
  // of them. With a limit of 0 ms this just looks and does not wait.
  EXPECT_FALSE(testing::closedByPeer(silent.back(), 0ms));
  onMain([&] {
    controller->disconnect();
    return 0;
  });
  EXPECT_TRUE(failureOf<ChannelError>(connecting).has_value());
  ::close(overShare);
  for (int fd : silent) ::close(fd);
}

// A device connects the moment it has paired, and the pairing window closes
// at that moment: changes of the key set must leave the listening socket in
// place, or connections that come in between are refused.
TEST_F(HostControlLoopbackTest, KeySetChangesKeepTheSocketSoNoConnectionIsRefused) {
  const auto endpoint = listening();
  // Holding the pointer keeps this listener alive, so the comparison at the end cannot be fooled
  // by a new one at the same address.
  const std::shared_ptr<Listener> running = onMain([&] { return controller->listener(); });
  const std::uint16_t port = endpoint.hostPort()->port;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, connected{0};
  // Opens plain TCP connections without a pause and closes each at once. No TLS is needed, since
  // only the socket's presence matters; ECONNREFUSED would mean that nobody was listening at that
  // moment.
  std::thread connecting([&] {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!stop) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ++connected;
      } else if (errno == ECONNREFUSED) {
        ++refused;
      }
      ::close(fd);
    }
  });
  const auto device = X25519PrivateKey::generate();
  for (int round = 0; round < 20; ++round) {
    // Rounds 0 to 19 give the endings 10 to 29, two digits each, so the ID keeps its length and
    // each round adds a new device.
    const std::string id = "D5A1E4C2-0000-4000-8000-0000000000" + std::to_string(10 + round);
    // Each of the three changes alters the set of keys the listener accepts: a pairing key comes
    // in, a device key joins, a device key goes.
    for (const auto& change : std::vector<std::function<void(HostController&)>>{
             [](HostController& host) { host.openPairingWindow(); },
             [&](HostController& host) {
               // Reports a pairing straight to the controller with no connection behind it, which
               // spares the test a real pairing per round.
               host.handleSessionEvent({HostConnection::Event::Paired{
                                           {id, "Ana's iPad", device.publicKey(), std::chrono::system_clock::now()}}},
                                       nullptr);
             },
             [&](HostController& host) { host.removePairedDevice(id); }}) {
      onMain([&] {
        change(*controller);
        return 0;
      });
      // Gives the connecting thread time to try the socket between two changes.
      std::this_thread::sleep_for(2ms);
    }
  }
  std::this_thread::sleep_for(20ms);
  stop = true;
  // Joined before the counters are read, so no attempt is still under way.
  connecting.join();
  EXPECT_EQ(refused.load(), 0) << "of " << refused.load() + connected.load() << " connection attempts";
  // Without this the test would also pass if the thread had never connected at all.
  EXPECT_GT(connected.load(), 0);
  EXPECT_EQ(onMain([&] { return controller->listener(); }), running);
}

// Each case gets through TLS with a valid key and then sends a first message that is wrong in one
// respect. The client must receive the matching text, not merely a closed connection.
TEST_F(HostControlLoopbackTest, EveryRefusalOfTheHandshakeSendsItsGoodbye) {
  // One paired device, and the pairing window open.
  const auto deviceKeyPair = X25519PrivateKey::generate();
  const std::string deviceID = "D5A1E4C2-0000-4000-8000-000000000001";
  onMain([&] {
    controller->handleSessionEvent({HostConnection::Event::Paired{{deviceID, "Ana's iPad", deviceKeyPair.publicKey(),
                                                                   std::chrono::system_clock::now()}}},
                                   nullptr);
    return 0;
  });
  listening();
  const auto endpoint = listening([](HostController& host) { host.openPairingWindow(); });
  const std::string code = onMain([&] { return controller->pairingCode().value(); });
  const HostIdentity identity = onMain([&] { return controller->identity(); });
  // Derived from the device's private key and the host's public key, so the test can act as the
  // device added above.
  const SymmetricKey deviceKey =
      SessionSecurity::deviceKey(deviceKeyPair, identity.privateKey.publicKey(), identity.hostID, deviceID);
  const SymmetricKey pairingKey = SessionSecurity::pairingKey(code);

  enum class Key { pairing, device };
  // One refusal: the key used for TLS, the message to send and the text expected back. The message
  // is built by a function because its proof depends on the secret of a connection that does not
  // exist yet.
  struct Case {
    const char* name;
    Key key;
    std::function<HostMessage(const std::vector<std::uint8_t>& secret)> first;
    std::string goodbye;
  };
  // A proof binds a key to one connection through that connection's exported secret, so it cannot
  // be prepared before the handshake.
  const auto proofWith = [](const SymmetricKey& key, const std::vector<std::uint8_t>& secret) {
    return ByteBuffer::copy(SessionSecurity::proof(key, secret));
  };
  // Version, ID and proof vary by case; the device name is the same for all of them.
  const auto hello = [&](std::uint16_t version, std::string id, ByteBuffer proof) {
    HostMessage::Hello h;
    h.version = version;
    h.deviceID = std::move(id);
    h.deviceName = "Ana's iPad";
    h.proof = std::move(proof);
    return HostMessage(h);
  };
  // The key bytes are filler, since the cases vary the length: 32 is the valid one, and 31 and 33
  // lie just beside it.
  const auto pairRequest = [&](std::uint16_t version, std::size_t keyLength, ByteBuffer proof) {
    HostMessage::PairRequest r;
    r.version = version;
    r.deviceID = "NEW";
    r.deviceName = "Ben's iPad";
    r.publicKey = ByteBuffer::copy(std::vector<std::uint8_t>(keyLength, 7));
    r.proof = std::move(proof);
    return HostMessage(r);
  };
  const std::string notPaired(HostConnection::notPairedText);
  const std::string pairingClosed(HostConnection::pairingClosedText);
  // The message version is 3 except in the two "old" cases, which send 2 with an otherwise correct
  // proof. The wrong proofs use the other key, so they are well formed but made with a key that
  // does not belong to the message.
  const Case cases[] = {
      {"ping first", Key::device,
       [](auto&) {
         return HostMessage(HostMessage::Ping{1, 0});
       },
       std::string(HostConnection::unexpectedFirstMessageText)},
      {"old hello", Key::device, [&](auto& s) { return hello(2, deviceID, proofWith(deviceKey, s)); },
       HostConnection::tooOldMessage()},
      {"old pairing", Key::pairing, [&](auto& s) { return pairRequest(2, 32, proofWith(pairingKey, s)); },
       HostConnection::tooOldMessage()},
      {"unknown device", Key::pairing, [&](auto& s) { return hello(3, "STRANGER", proofWith(pairingKey, s)); },
       notPaired},
      {"wrong hello proof", Key::device, [&](auto& s) { return hello(3, deviceID, proofWith(pairingKey, s)); },
       notPaired},
      {"wrong pairing proof", Key::pairing, [&](auto& s) { return pairRequest(3, 32, proofWith(deviceKey, s)); },
       pairingClosed},
      {"short public key", Key::pairing, [&](auto& s) { return pairRequest(3, 31, proofWith(pairingKey, s)); },
       pairingClosed},
      {"long public key", Key::pairing, [&](auto& s) { return pairRequest(3, 33, proofWith(pairingKey, s)); },
       pairingClosed},
  };
  // A new connection per case, because a refusal ends the one it was sent on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = c.key == Key::pairing ? rawClient(endpoint, std::string(SessionSecurity::pairingLabel), pairingKey)
                                         : rawClient(endpoint, SessionSecurity::deviceIdentity(deviceID), deviceKey);
    // Taken after the handshake from this very channel; a secret from another case would spoil the
    // proof and hide the fault under test.
    const auto secret = channel->exportedSecret(SessionSecurity::proofLabel).value();
    EXPECT_EQ(goodbyeAfter(*channel, c.first(secret)), c.goodbye);
  }
  // One line for each of the eight cases shows that all were refused after TLS and none within it.
  EXPECT_EQ(logs.countStartingWith("Handshake with 127.0.0.1:"), std::size(cases));
  // Only the device added at the start is left, so no pairing request created another.
  EXPECT_EQ(onMain([&] { return controller->pairedDevices().size(); }), 1u);

  // A connection accepted while the window was closed cannot pair, even once it opens.
  onMain([&] {
    controller->closePairingWindow();
    return 0;
  });
  const auto closedEndpoint = listening([](HostController&) {});
  // Connects with the device's key, as no pairing key is accepted while the window is closed.
  auto channel = rawClient(closedEndpoint, SessionSecurity::deviceIdentity(deviceID), deviceKey);
  onMain([&] {
    controller->openPairingWindow();
    return 0;
  });
  const auto secret = channel->exportedSecret(SessionSecurity::proofLabel).value();
  // The code of the new window, so the proof is right and only the time at which the connection
  // was accepted can be the reason for the refusal.
  const SymmetricKey newKey = SessionSecurity::pairingKey(onMain([&] { return controller->pairingCode().value(); }));
  EXPECT_EQ(goodbyeAfter(*channel, pairRequest(3, 32, proofWith(newKey, secret))), pairingClosed);
}

// A listener of the test's own holds the port while the controller tries to bind it. The
// controller's queue is manual, so the pauses between its attempts pass without real waiting.
TEST(HostControlBusyPortTest, RetriesTenTimesInVirtualTime) {
  testing::LogCapture logs;
  testing::FakeHostEnvironment environment;
  SocketTransport transport{environment.interfaces};
  environment.transportInUse = &transport;
  ThreadQueue occupierQueue{"occupier"};
  // Port 0 takes any free port; the controller is then pointed at the one that was given out.
  auto occupier = transport.makeListener(SessionSecurity::listenerParameters({}, environment.memorySettings), 0,
                                         NetworkEndpoint::IPv4{{127, 0, 0, 1}});
  occupier->start(occupierQueue);

  testing::FakeServices services;
  ManualQueue main{"main"};
  HostControllerOptions options;
  options.port = occupier->port();
  options.listenAddress = NetworkEndpoint::IPv4{{127, 0, 0, 1}};
  auto controller = HostController::make(
      main, environment,
      {services.displays, services.cameraExtension, services.cameraFeed, services.macAudio, services.audioDriver},
      options);
  controller->restartListener();
  // Thirty virtual seconds cover all the retries, so the count below is final.
  main.advance(30s);
  // Eleven failures are the first attempt and its ten retries.
  EXPECT_EQ(logs.countStartingWith("Listener failed: "), 11u);
  // rfind() with start 0 finds the text only at the very beginning, so this compares the prefix
  // and leaves the system's own error text open.
  EXPECT_EQ(controller->statusText().rfind("Couldn't listen on port " + std::to_string(options.port) + ": ", 0), 0u);
  EXPECT_EQ(controller->listener(), nullptr);
  occupier->cancel();
  controller.reset();
  // Runs what the controller left on the queue while the objects that work may use still exist.
  main.runUntilIdle();
}

// The same fixture with the session services passed on, so that a connected device really starts
// to stream.
class HostStreamingLoopbackTest : public HostControlLoopbackTest {
 protected:
  HostStreamingLoopbackTest() : HostControlLoopbackTest(true) {}

  // The next event of the given kind (others are skipped).
  template <typename Case>
  std::optional<Case> nextOf(HostSession& session) {
    // At most 200 events are read, so a stream of other kinds cannot keep the test going forever.
    // nullopt means that the session ended or that the kind did not come.
    for (int i = 0; i < 200; ++i) {
      auto event = finished(spawn(clientQueue, session.nextEvent()));
      if (!event) return std::nullopt;
      if (const auto* found = std::get_if<Case>(&event->value)) return *found;
    }
    return std::nullopt;
  }
};

// One session from pairing to disconnect and back again, covering video, clipboard, file transfer
// and the display kept between two connections. The order matters, since the return relies on what
// the first session's teardown left behind.
TEST_F(HostStreamingLoopbackTest, ADeviceStreamsExchangesClipboardAndFilesAndDisconnects) {
  listening();
  const auto endpoint = listening([](HostController& host) { host.openPairingWindow(); });
  const std::string code = onMain([&] { return controller->pairingCode().value(); });
  const HostPairing pairing = finished(spawn(clientQueue, HostSession::pair(client, endpoint, code, "Ana's iPad")));
  ASSERT_TRUE(eventually([&] { return controller->pairedDevices().size() == 1; }));

  // The empty change waits until the listener has settled after the pairing.
  const auto deviceEndpoint = listening([](HostController&) {});
  // Named, not a structured binding: lambdas below capture the session.
  auto connected = finished(spawn(clientQueue, HostSession::connect(client, deviceEndpoint, pairing, "Ana's iPad",
                                                                    ClientScreen{1280, 800, 2}, HostFeatures(0xFFF))));
  auto device = connected.first;
  const auto& info = connected.second;
  EXPECT_EQ(info.name, "Studio");
  EXPECT_EQ(info.width, 1280);
  EXPECT_TRUE(info.features.contains(HostFeatures::clipboardText | HostFeatures::fileTransfer));
  finished(spawn(clientQueue, device->start()));
  ASSERT_TRUE(eventually([&] { return controller->isStreaming(); }));

  // Frames from the scripted streamer reach the channel; pings are answered.
  auto streamer = onMain([&] { return session.streaming.streamer; });
  ASSERT_TRUE(streamer);
  VideoPacket frame;
  frame.isKeyframe = true;
  // Calls the packet callback that startSession() gave the streamer; true means that the
  // connection was there and the packet was within the queue's budget.
  EXPECT_TRUE(onMain([&] { return streamer->onPacket(frame); }));
  // An average above zero can come only from an answered ping.
  EXPECT_TRUE(eventually([&] { return device->statistics()->snapshot().averageRoundTripMilliseconds > 0; }, 5s));

  // Clipboard both ways, without echo.
  finished(spawn(clientQueue, device->send(RemoteInput{RemoteInput::Clipboard{"from the iPad"}})));
  EXPECT_TRUE(eventually([&] { return pasteboard.text() == std::optional<std::string>("from the iPad"); }));
  onMain([&] {
    pasteboard.copyText("from the desktop");
    return 0;
  });
  // Had the host echoed the client's own text, that would be the first such event and the
  // comparison below would fail.
  const auto copied = nextOf<RemoteSessionEvent::ClipboardChanged>(*device);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->text, "from the desktop");

  // A file lands in Downloads under its name.
  const auto upload = environment.temporaryFolder() / "upload-notes.txt";
  std::filesystem::create_directories(upload.parent_path());
  std::filesystem::create_directories(environment.downloadsFolder());
  // A file left by an earlier run would satisfy the existence check without any transfer.
  std::filesystem::remove(environment.downloadsFolder() / "notes.txt");
  std::ofstream(upload) << "twelve bytes";
  const std::string saved = finished(spawn(clientQueue, device->sendFile(upload, "notes.txt", [](double) {})));
  EXPECT_EQ(saved, "notes.txt");
  EXPECT_TRUE(std::filesystem::exists(environment.downloadsFolder() / "notes.txt"));

  // The device disconnects: the display is kept for its return.
  finished(spawn(clientQueue, device->close()));
  ASSERT_TRUE(eventually([&] { return !controller->isStreaming() && !controller->connection(); }));
  EXPECT_TRUE(eventually([&] { return logs.countStartingWith("Session ended: closed by client") == 1; }));
  // The client closed while a streamer existed and the host gave no reason, so teardown() takes
  // the branch that keeps the display.
  EXPECT_TRUE(onMain([&] { return services.displays.keptDisplay.has_value(); }));

  // Back with the same screen: the session resumes on the kept display.
  auto [again, againInfo] =
      finished(spawn(clientQueue, HostSession::connect(client, deviceEndpoint, pairing, "Ana's iPad",
                                                       ClientScreen{1280, 800, 2}, HostFeatures(0xFFF))));
  EXPECT_EQ(againInfo.width, 1280);
  EXPECT_TRUE(eventually([&] { return logs.countStartingWith("Resuming on virtual display 20") == 1; }));
  // A single created name over both sessions: the second one took the kept display and made none.
  EXPECT_EQ(onMain([&] { return session.displays.names.size(); }), 1u);
  finished(spawn(clientQueue, again->close()));
  EXPECT_TRUE(eventually([&] { return logs.countStartingWith("Session ended: closed by client") == 2; }));
  // The Downloads folder here outlasts the transfer, so the file is taken away for the next run.
  std::filesystem::remove(environment.downloadsFolder() / "notes.txt");
}

}  // namespace
}  // namespace tarnwick
