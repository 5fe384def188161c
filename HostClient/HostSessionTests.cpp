/*
 * Drives HostSession by hand in virtual time, without a network. A ManualQueue runs work when told
 * to, a ScriptedHost hands out queued messages and records what the client sends, and a scripted
 * decoder holds frames until they are released. A test usually queues a Welcome, connects, starts
 * the session, queues more messages, runs the queue until idle and then looks at the sent messages
 * or drains the events. Nothing moves between these steps, so a queued message has no effect until
 * the queue runs. One test uses a real encoder and decoder instead and has to wait in real time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "Base/ManualQueue.h"
#include "HostClient/HostSession.h"
#include "HostClient/Testing/ScriptedChannel.h"
#include "HostClient/Testing/TestVideoEncoder.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/VideoDecode/Fake/ScriptedVideoDecompression.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "RemoteCore/SessionSecurity.h"

namespace tarnwick {
namespace {

using testing::ScriptedConnector;
using testing::ScriptedHost;

// Merely a value to pass along: the scripted connector opens no socket, so nothing needs to listen
// there.
const NetworkEndpoint endpoint = NetworkEndpoint::host("127.0.0.1", 47800);

// Does not wait, so the queue has to run first. Success and exceptions of another kind both give
// nullopt.
template <typename E, typename T>
std::optional<E> failureOf(const TaskHandle<T>& task) {
  try {
    task.result();
  } catch (const Failure<E>& failure) {
    return failure.value();
  } catch (...) {
  }
  return std::nullopt;
}

// The queue's clock plus the time the system slept, while the queue's
// (steady) clock stood still.
struct ClockThatCountsSleep final : Clock {
  explicit ClockThatCountsSleep(const Clock& awake) : awake(awake) {}
  TimePoint now() const override { return awake.now() + slept; }
  // A reference, so the time follows each advance() of the queue. The tests raise `slept` by hand
  // to let time pass that the queue's timers don't notice.
  const Clock& awake;
  Duration slept{};
};

// One scripted host serves all connections made through the connector, so what it recorded carries
// over from one to the next. Tests that connect or pair more than once reset `closed`, `sent` or
// `parameters` in between.
class HostSessionTest : public ::testing::Test {
 protected:
  ManualQueue queue{"HostSessionTest"};
  ScriptedConnector connector;
  MemorySettingsStore settings;
  ScriptedVideoDecompression decompression;
  ClockThatCountsSleep contactClock{queue.clock()};
  HostSessionEnvironment environment{queue, connector, settings, decompression, contactClock};
  ScriptedHost& host = *connector.host;
  X25519PrivateKey hostKey = X25519PrivateKey::generate();

  // Runs the task as far as it gets without time passing. A task that waits for a message or a
  // timer comes back unfinished, which several tests check with isDone().
  template <typename T>
  TaskHandle<T> run(asio::awaitable<T> task) {
    auto handle = spawn(queue, std::move(task));
    queue.runUntilIdle();
    return handle;
  }

  // Makes a new device key on each call, so a test that needs the key again has to keep the
  // record. The host's key is the fixture's, which lets tests derive the host's side of the
  // agreement.
  HostPairing pairing() {
    const X25519PrivateKey deviceKey = X25519PrivateKey::generate();
    const auto privateKey = deviceKey.rawRepresentation();
    return {"HOST-ID",
            "Studio",
            {hostKey.publicKey().begin(), hostKey.publicKey().end()},
            "11111111-2222-3333-4444-555555555555",
            {privateKey.begin(), privateKey.end()}};
  }

  // Offers and grants the same features, so the session ends up with exactly those passed in. The
  // session is connected but not started: nothing reads the host's messages or sends pings until
  // the test calls start().
  std::shared_ptr<HostSession> connected(HostFeatures features = HostFeatures(0xFFF)) {
    // Queued before connecting, so the task finds its answer and is done when result() is read
    // below.
    host.say(HostMessage::Welcome{3, "Studio", 2420, 1668, features});
    auto task = run(HostSession::connect(environment, endpoint, pairing(), "iPad", std::nullopt, features));
    auto session = task.result().first;
    // Forgets the Hello, so that tests count just what the session sends afterwards.
    host.sent.clear();
    opened.push_back(session);
    return session;
  }

  // A started session lives until it is closed: its parked receive loop
  // holds it, and the scripted host holds that loop.
  void TearDown() override {
    for (const auto& session : opened) run(session->close());
  }
  std::vector<std::shared_ptr<HostSession>> opened;

  // Collects the events that are ready now and stops at the first wait or at the end of the
  // stream. Calling it again later gives the events that came since.
  std::vector<RemoteSessionEvent> drainEvents(HostSession& session) {
    std::vector<RemoteSessionEvent> events;
    for (;;) {
      auto next = run(session.nextEvent());
      if (!next.isDone()) {
        // The unanswered nextEvent() must be withdrawn and the queue run once more, or it would
        // stay parked and take the next event away from a later call.
        next.cancel();
        queue.runUntilIdle();
        break;
      }
      auto event = next.result();
      if (!event) break;
      events.push_back(std::move(*event));
    }
    return events;
  }

  // The outer optional says whether a Disconnected event was there at all and the inner one is its
  // reason, so a missing event and an event without a reason stay apart.
  static std::optional<std::optional<std::string>> disconnectReason(const std::vector<RemoteSessionEvent>& events) {
    for (const auto& e : events) {
      if (const auto* d = std::get_if<RemoteSessionEvent::Disconnected>(&e.value)) return d->reason;
    }
    return std::nullopt;
  }
};

// ---- Pairing

TEST_F(HostSessionTest, PairsWithTheCodeAndBuildsTheRecordFromTheHostsAnswer) {
  // The answer is scripted before the request is made. The messages sent can be checked
  // afterwards, since the scripted host keeps them.
  host.say(HostMessage::PairAccepted{"HOST-ID", "Studio", ByteBuffer::copy(hostKey.publicKey())});
  auto task = run(HostSession::pair(environment, endpoint, "042424", "Ana's iPad"));
  const HostPairing pairing = task.result();
  EXPECT_EQ(pairing.hostID, "HOST-ID");
  EXPECT_EQ(pairing.hostName, "Studio");
  EXPECT_EQ(pairing.hostPublicKey, std::vector<std::uint8_t>(hostKey.publicKey().begin(), hostKey.publicKey().end()));
  EXPECT_EQ(pairing.devicePrivateKey.size(), 32u);
  EXPECT_TRUE(host.closed);

  // One connection with a single key: the identity is a fixed label, and the secret comes from the
  // six digits alone.
  ASSERT_EQ(host.parameters.size(), 1u);
  const auto& psk = host.parameters[0].tls->preSharedKeys;
  ASSERT_EQ(psk.size(), 1u);
  EXPECT_EQ(psk[0].identity, SessionSecurity::pairingLabel);
  EXPECT_EQ(psk[0].key, SessionSecurity::pairingKey("042424"));

  const auto requests = host.sentOf<HostMessage::PairRequest>();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].version, 3);
  EXPECT_EQ(requests[0].deviceID, pairing.deviceID);
  EXPECT_EQ(requests[0].deviceName, "Ana's iPad");
  // The private key in the record and the public key in the request must form a pair, or the host
  // would later derive a different device key.
  const X25519PrivateKey device(pairing.devicePrivateKey);
  EXPECT_EQ(requests[0].publicKey, ByteBuffer::copy(device.publicKey()));
  EXPECT_TRUE(SessionSecurity::isValidProof(requests[0].proof.span(), *host.secret, psk[0].key));
  // 36 characters is the length of a UUID as text: 32 hexadecimal digits and four hyphens. The
  // text must be in upper case, which is checked by converting a copy and comparing.
  EXPECT_EQ(pairing.deviceID.size(), 36u);
  EXPECT_EQ(pairing.deviceID, [&] {
    std::string upper = pairing.deviceID;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }());

  // Pairing again with the same code gives a new identity and a new key, so nothing of the first
  // record is reused.
  host.closed = false;
  host.say(HostMessage::PairAccepted{"HOST-ID", "Studio", ByteBuffer::copy(hostKey.publicKey())});
  const HostPairing second = run(HostSession::pair(environment, endpoint, "042424", "Ana's iPad")).result();
  EXPECT_NE(second.deviceID, pairing.deviceID);
  EXPECT_NE(second.devicePrivateKey, pairing.devicePrivateKey);
}

TEST_F(HostSessionTest, PairingFailuresCarryTheirSentencesAndCloseTheConnection) {
  struct Case {
    std::optional<HostMessage> reply;
    bool noSecret;
    std::string text;
  };
  const std::vector<Case> cases = {
      {HostMessage::Goodbye{"Pairing isn't open on this Mac"}, false, "Pairing isn't open on this Mac"},
      {HostMessage::Welcome{3, "Studio", 1, 1, {}}, false, "The host didn't answer the pairing request"},
      {std::nullopt, true, "Couldn't secure the pairing connection"},
      // A host key that is not 32 bytes could never give a device key.
      {HostMessage::PairAccepted{"H", "Studio", ByteBuffer::copy(std::vector<std::uint8_t>(31, 1))}, false,
       "The host didn't answer the pairing request"},
      {HostMessage::PairAccepted{"H", "Studio", ByteBuffer()}, false, "The host didn't answer the pairing request"},
  };
  for (const Case& c : cases) {
    host.closed = false;
    // Clears what an earlier case may have left unread, and the secret is set anew because one
    // case takes it away.
    host.incoming.clear();
    host.secret = c.noSecret ? std::nullopt : std::optional(std::vector<std::uint8_t>(32, 1));
    if (c.reply) host.say(*c.reply);
    auto task = run(HostSession::pair(environment, endpoint, "123456", "iPad"));
    // The case without a secret has no reply either. It must still finish, so pairing has to fail
    // before it waits for an answer.
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(failureOf<ChannelError>(task), ChannelError::failed(c.text));
    EXPECT_TRUE(host.closed);
  }

  // The channel's own failures pass unchanged.
  host.closed = false;
  host.secret = std::vector<std::uint8_t>(32, 1);
  // The failure now comes from starting the channel, before a message is exchanged. It keeps its
  // own kind, so the caller can tell a wrong code from a refusal in words.
  host.startFailure = std::make_exception_ptr(Failure<ChannelError>(ChannelError::authenticationFailed()));
  auto task = run(HostSession::pair(environment, endpoint, "000000", "iPad"));
  EXPECT_EQ(failureOf<ChannelError>(task), ChannelError::authenticationFailed());
  EXPECT_TRUE(host.closed);
}

// ---- Connecting

TEST_F(HostSessionTest, ConnectsWithTheDerivedKeyAndNegotiatesFeatures) {
  const HostPairing record = pairing();
  // Each side has features the other lacks: gestures and the camera here, the Mac's sound there.
  // What remains is the common part, fileTransfer, in both the info and the session.
  const HostFeatures offered = HostFeatures::fileTransfer | HostFeatures::magnifyGestures | HostFeatures::camera;
  host.say(HostMessage::Welcome{3, "Studio", 2420, 1668, HostFeatures::fileTransfer | HostFeatures::macSound});
  auto task = run(HostSession::connect(environment, endpoint, record, "iPad", ClientScreen{2420, 1668, 2}, offered));
  const auto [session, info] = task.result();
  EXPECT_EQ(info, (HostInfo{"Studio", 2420, 1668, HostFeatures::fileTransfer}));
  EXPECT_EQ(session->features(), HostFeatures::fileTransfer);
  // Unlike pairing, a successful connect leaves the connection open for the session.
  EXPECT_FALSE(host.closed);

  const auto& psk = host.parameters.at(0).tls->preSharedKeys.at(0);
  EXPECT_EQ(psk.identity, SessionSecurity::deviceIdentity(record.deviceID));
  const X25519PrivateKey device(record.devicePrivateKey);
  // The host derives the same key from its side of the agreement.
  EXPECT_EQ(psk.key, SessionSecurity::deviceKey(hostKey, device.publicKey(), record.hostID, record.deviceID));

  const auto hellos = host.sentOf<HostMessage::Hello>();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].version, 3);
  EXPECT_EQ(hellos[0].deviceID, record.deviceID);
  EXPECT_EQ(hellos[0].deviceName, "iPad");
  EXPECT_EQ(std::tuple(hellos[0].maxWidth, hellos[0].maxHeight, hellos[0].scale), std::tuple(2420, 1668, 2));
  // The Hello carries the full offer. The reduction to the common features happens when the
  // Welcome arrives.
  EXPECT_EQ(hellos[0].features, offered);
  EXPECT_TRUE(SessionSecurity::isValidProof(hellos[0].proof.span(), *host.secret, psk.key));
}

TEST_F(HostSessionTest, ConnectingRefusesOldHostsAndOtherReplies) {
  // The version is 2 where the client speaks 3. The connection is closed and the error tells the
  // user what to install.
  host.say(HostMessage::Welcome{2, "Studio", 1, 1, {}});
  auto old = run(HostSession::connect(environment, endpoint, pairing(), "iPad", std::nullopt, {}));
  EXPECT_EQ(failureOf<ChannelError>(old),
            ChannelError::failed("Tarnwick Host on that Mac is too old for this app. Install the latest Tarnwick Host "
                                 "on the Mac."));
  EXPECT_TRUE(host.closed);
  const auto hello = host.sentOf<HostMessage::Hello>().at(0);
  // Without a ClientScreen the Hello carries zeros for the size and the scale.
  EXPECT_EQ(std::tuple(hello.maxWidth, hello.maxHeight, hello.scale), std::tuple(0, 0, 0));

  host.closed = false;
  host.say(HostMessage::Goodbye{"This iPad was removed on the Mac"});
  auto refused = run(HostSession::connect(environment, endpoint, pairing(), "iPad", std::nullopt, {}));
  EXPECT_EQ(failureOf<ChannelError>(refused), ChannelError::failed("This iPad was removed on the Mac"));

  host.closed = false;
  // A valid message of the wrong kind ends the attempt; the client does not skip it and wait for a
  // Welcome.
  host.say(HostMessage::Pong{1});
  auto other = run(HostSession::connect(environment, endpoint, pairing(), "iPad", std::nullopt, {}));
  EXPECT_EQ(failureOf<ChannelError>(other), ChannelError::failed("The host didn't answer with a welcome"));

  // Emptied first so that the check below shows something. With a host key of 31 bytes the
  // derivation fails with a CryptoError before the connector is asked for a connection.
  host.parameters.clear();
  HostPairing badKey = pairing();
  badKey.hostPublicKey.resize(31);
  auto unusable = run(HostSession::connect(environment, endpoint, badKey, "iPad", std::nullopt, {}));
  EXPECT_TRUE(failureOf<CryptoError>(unusable));
  EXPECT_TRUE(host.parameters.empty());  // no connection was made
}

// ---- Running

TEST_F(HostSessionTest, PingsTwiceASecondAndEndsWhenTheHostStopsAnswering) {
  auto session = connected();
  run(session->start());
  // The first ping goes out at the start, without waiting for the interval.
  EXPECT_EQ(host.sentOf<HostMessage::Ping>().size(), 1u);
  // Pongs keep it alive well past 3 seconds.
  for (int i = 0; i < 10; ++i) {
    queue.advance(std::chrono::milliseconds(500));
    host.say(HostMessage::Pong{host.sentOf<HostMessage::Ping>().back().clientTime});
    queue.runUntilIdle();
  }
  EXPECT_EQ(host.sentOf<HostMessage::Ping>().size(), 11u);
  EXPECT_FALSE(host.closed);
  // Then silence: exactly 3 s still counts as alive, more does not.
  queue.advance(std::chrono::seconds(3));
  EXPECT_FALSE(host.closed);
  queue.advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(disconnectReason(drainEvents(*session)), std::optional<std::string>("Lost contact with the Mac"));
}

TEST_F(HostSessionTest, TimeAsleepCountsTowardsTheContactTimeoutAndThePingsClientTime) {
  auto session = connected();
  run(session->start());
  // The ping carries the contact clock's time in nanoseconds, and the pong hands the same number
  // back.
  const std::uint64_t sent = host.sentOf<HostMessage::Ping>().back().clientTime;
  EXPECT_EQ(sent, std::chrono::duration_cast<std::chrono::nanoseconds>(contactClock.now().time_since_epoch()).count());
  // Only the sleep separates ping and pong, as the queue's clock does not move. The next ping
  // reports 20 ms as 20,000 microseconds; measured on the queue's clock it would be 0.
  contactClock.slept += std::chrono::milliseconds(20);
  host.say(HostMessage::Pong{sent});
  queue.runUntilIdle();
  queue.advance(HostSession::pingInterval);
  EXPECT_EQ(host.sentOf<HostMessage::Ping>().back().lastRoundTrip, 20'000u);

  // Ten seconds of sleep are beyond the limit, but nothing happens yet, because the timer waits on
  // the queue's clock, which stood still.
  contactClock.slept += std::chrono::seconds(10);
  EXPECT_FALSE(host.closed);
  queue.advance(HostSession::pingInterval);  // the first check after waking
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(disconnectReason(drainEvents(*session)), std::optional<std::string>("Lost contact with the Mac"));
}

TEST_F(HostSessionTest, AThrowingHandlerClosesTheSessionWithItsReason) {
  auto session = connected();
  run(session->start());
  // The text of the exception becomes the reason the user sees, so a failure in a handler ends the
  // session rather than escaping into the queue.
  session->setAudioHandler([](const AudioPacket&) { throw std::runtime_error("The speaker is gone"); });
  queue.runUntilIdle();
  host.say(HostMessage::Audio{AudioPacket{AudioFormat::pcm16, 48'000, 1, ByteBuffer::copy(std::string_view("ab"))}});
  queue.runUntilIdle();
  EXPECT_TRUE(host.closed);
  EXPECT_EQ(disconnectReason(drainEvents(*session)), std::optional<std::string>("The speaker is gone"));
}

TEST_F(HostSessionTest, AGoodbyeEndsTheSessionWithItsTextAndFailsAWaitingUpload) {
  auto session = connected(HostFeatures::fileTransfer);
  run(session->start());
  // The file is small enough for its data to be handed over at once, which leaves the upload
  // waiting for the host's answer.
  const auto file = std::filesystem::temp_directory_path() / ("hostsession-goodbye-" + std::to_string(::getpid()));
  std::ofstream(file) << "hello";
  auto upload = run(session->sendFile(file, "notes.txt", {}));
  EXPECT_FALSE(upload.isDone());  // waiting for the host's answer
  host.say(HostMessage::Goodbye{"The Mac is going to sleep"});
  queue.runUntilIdle();
  // The two outcomes differ: the upload fails as interrupted, while the goodbye's text goes to the
  // event stream.
  EXPECT_EQ(failureOf<FileTransferError>(upload), FileTransferError::interrupted());
  const auto events = drainEvents(*session);
  EXPECT_EQ(disconnectReason(events), std::optional<std::string>("The Mac is going to sleep"));
  run(session->close());  // a second close adds nothing
  EXPECT_TRUE(drainEvents(*session).empty());
  std::filesystem::remove(file);
}

TEST_F(HostSessionTest, AReceiveFailureEndsTheSessionWithItsDescription) {
  auto session = connected();
  run(session->start());
  // Once the session runs there is no caller to throw to, so the error's description arrives as
  // the reason of a Disconnected event.
  host.fail(std::make_exception_ptr(Failure<ChannelError>(ChannelError::failed("The Mac isn't answering."))));
  queue.runUntilIdle();
  EXPECT_EQ(disconnectReason(drainEvents(*session)), std::optional<std::string>("The Mac isn't answering."));
}

TEST_F(HostSessionTest, TurnsInputIntoMessagesAsTheFeaturesAllow) {
  auto session = connected(HostFeatures::clipboardImages);
  run(session->send(RemoteInput::Pointer{10, 20, PointerButtons::left}));
  // The message has no field for the buttons, so they are dropped, and the deltas are narrowed
  // from double to float: 0.1 arrives as 0.1f.
  run(session->send(RemoteInput::Scroll{1, 2, 0.1, -2.5, ScrollPhase::changed, PointerButtons::right}));
  run(session->send(RemoteInput::Key{KeySym(0x61), true}));
  run(session->send(RemoteInput::Magnify{5, 6, 0.25, ScrollPhase::began}));  // not negotiated: dropped
  run(session->send(RemoteInput::Clipboard{"copied"}));
  // 25,165,824 bytes are 24 × 1,024 × 1,024, the largest image that is sent. The next one is a
  // single byte longer and is dropped without an error.
  run(session->send(RemoteInput::ClipboardImage{"public.png", ByteBuffer(std::vector<std::uint8_t>(25'165'824, 7))}));
  run(session->send(RemoteInput::ClipboardImage{"public.png", ByteBuffer(std::vector<std::uint8_t>(25'165'825, 7))}));
  EXPECT_EQ(host.sentOf<HostMessage::Pointer>(), (std::vector{HostMessage::Pointer{10, 20, PointerButtons::left}}));
  EXPECT_EQ(host.sentOf<HostMessage::Scroll>(),
            (std::vector{HostMessage::Scroll{1, 2, 0.1f, -2.5f, ScrollPhase::changed}}));
  EXPECT_EQ(host.sentOf<HostMessage::Key>(), (std::vector{HostMessage::Key{0x61, true}}));
  EXPECT_TRUE(host.sentOf<HostMessage::Magnify>().empty());
  EXPECT_EQ(host.sentOf<HostMessage::Clipboard>(), (std::vector{HostMessage::Clipboard{"copied"}}));
  const auto chunks = host.sentOf<HostMessage::ClipboardImage>();
  // 25,165,824 bytes in chunks of 65,536 make 384, so one chunk more would mean that part of the
  // larger image got through.
  ASSERT_EQ(chunks.size(), 384u);  // only the image of exactly 24 MiB, as transfer 1
  EXPECT_EQ(chunks.front().chunk.transfer, 1u);

  // A second session on the same scripted host. This works because the first one was never
  // started, so no receive loop of it takes the Welcome. connected() also clears `sent`, so the
  // earlier checks had to come before it.
  auto gestures = connected(HostFeatures::magnifyGestures);
  run(gestures->send(RemoteInput::Magnify{5, 6, 0.25, ScrollPhase::began}));
  EXPECT_EQ(host.sentOf<HostMessage::Magnify>(), (std::vector{HostMessage::Magnify{5, 6, 0.25f, ScrollPhase::began}}));

  // Input after the close is dropped quietly instead of throwing, so a caller need not stop at the
  // exact moment. The list is cleared after closing, so whatever the close itself sent doesn't
  // count.
  run(gestures->close());
  host.sent.clear();
  run(gestures->send(RemoteInput::Clipboard{"late"}));
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(HostSessionTest, DropsCameraFramesFromHalfAMegabyteBacklog) {
  auto session = connected();
  // 524,288 bytes is 512 × 1,024. At exactly this backlog the frame is refused and the result is
  // false; one byte less and it is sent.
  host.pendingBytes = 524'288;
  EXPECT_FALSE(run(session->sendCameraVideo(VideoPacket{})).result());
  EXPECT_TRUE(host.sent.empty());
  host.pendingBytes = 524'287;
  EXPECT_TRUE(run(session->sendCameraVideo(VideoPacket{})).result());
  EXPECT_EQ(host.sentOf<HostMessage::CameraVideo>().size(), 1u);
}

TEST_F(HostSessionTest, DeliversHostEventsAndCallsHandlersWithTheLatestState) {
  auto session = connected(HostFeatures::clipboardImages);
  run(session->start());
  // These arrive before any handler is set. The demand and the notice are states, kept until a
  // handler asks for them; the other four become events and wait in the stream.
  host.say(HostMessage::MicrophoneDemand{true});
  host.say(HostMessage::Notice{"Update available"});
  host.say(HostMessage::Clipboard{"from the Mac"});
  host.say(HostMessage::CursorPosition{3, 4});
  // One pixel needs four bytes and the fifth is left over. The bytes 1, 2, 3, 4 are read with the
  // lowest first and give 0x04030201; the trailing 9 is ignored.
  host.say(HostMessage::CursorImage{1, 1, 0, 0, ByteBuffer::copy(std::vector<std::uint8_t>{1, 2, 3, 4, 9})});
  host.say(
      HostMessage::ClipboardImage{ClipboardChunk{9, "public.png", 3, 0, ByteBuffer::copy(std::string_view("abc"))}});
  queue.runUntilIdle();

  std::optional<bool> demand;
  // A handler set late is still called with the latest value, so the order of setting it and of
  // the host's message does not matter.
  session->setMicrophoneDemandHandler([&](bool on) { demand = on; });
  std::vector<std::optional<std::string>> notices;
  session->setNoticeHandler([&](const std::optional<std::string>& n) { notices.push_back(n); });
  int setupCalls = 0;
  session->setMacSetupHandler([&](const auto&) { ++setupCalls; });
  queue.runUntilIdle();
  EXPECT_EQ(demand, true);
  EXPECT_EQ(notices, (std::vector<std::optional<std::string>>{"Update available"}));
  EXPECT_EQ(setupCalls, 0);  // no list yet
  // An empty text takes the notice back and reaches the handler as nullopt, not as an empty
  // string.
  host.say(HostMessage::Notice{""});
  queue.runUntilIdle();
  EXPECT_EQ(notices.back(), std::nullopt);

  const auto events = drainEvents(*session);
  // Four events from six messages, in the order they were said; the demand and the notice went to
  // their handlers alone.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::get<RemoteSessionEvent::ClipboardChanged>(events[0].value).text, "from the Mac");
  EXPECT_EQ(std::get<RemoteSessionEvent::CursorMoved>(events[1].value).x, 3);
  EXPECT_EQ(std::get<RemoteSessionEvent::CursorChanged>(events[2].value).cursor.pixels,
            (std::vector<std::uint32_t>{0x04030201}));
  EXPECT_EQ(std::get<RemoteSessionEvent::ClipboardImageChanged>(events[3].value).data,
            ByteBuffer::copy(std::string_view("abc")));
}

TEST_F(HostSessionTest, APongFromTheFutureGivesTheLargestRoundTrip) {
  auto session = connected();
  run(session->start());
  // The pong claims a time 1 ms after the ping was sent, while the clock has not moved. The
  // difference would be negative, so the largest 32-bit value, 4,294,967,295, is reported in its
  // place.
  host.say(HostMessage::Pong{host.sentOf<HostMessage::Ping>().back().clientTime + 1'000'000});
  queue.runUntilIdle();
  queue.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(host.sentOf<HostMessage::Ping>().back().lastRoundTrip, 4'294'967'295u);
  // The next valid pong replaces that value. No virtual time passes between this ping and its
  // pong, so the round trip is 0.
  host.say(HostMessage::Pong{host.sentOf<HostMessage::Ping>().back().clientTime});
  queue.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(host.sentOf<HostMessage::Ping>().back().lastRoundTrip, 0u);
}

// ---- Video

VideoPacket packet(bool key, std::uint8_t tag = 1) {
  VideoPacket p;
  p.codec = VideoCodec::h264;
  p.isKeyframe = key;
  if (key) p.parameterSets = {ByteBuffer::copy(std::vector<std::uint8_t>{0x67, tag})};
  p.data = ByteBuffer::copy(std::vector<std::uint8_t>{0, 0, 0, 1, tag});
  p.hostLatencyMicroseconds = 4'000;
  return p;
}

TEST_F(HostSessionTest, ADecoderThatFallsBehindSkipsToTheNextKeyframe) {
  auto session = connected();
  run(session->start());
  host.say(HostMessage::Video{packet(true)});
  // The keyframe takes one place and the loop adds the limit minus one deltas, so the decoder
  // holds exactly decodeBacklogLimit frames. Reaching the limit is still fine; the next frame is
  // the one that overflows.
  for (std::uint8_t i = 2; i < 2 + HostSession::decodeBacklogLimit - 1; ++i)
    host.say(HostMessage::Video{packet(false, i)});
  queue.runUntilIdle();
  ASSERT_EQ(decompression.pendingCount(), std::size_t(HostSession::decodeBacklogLimit));
  EXPECT_TRUE(host.sentOf<HostMessage::RequestKeyframe>().empty());

  // The backlog is full: deltas are dropped, with one request, until a keyframe.
  host.say(HostMessage::Video{packet(false, 10)});
  queue.runUntilIdle();
  // The decoder is empty again, yet delta 11 is dropped too: it builds on delta 10, which was
  // never decoded. Having room is not enough to resume; a keyframe is needed.
  decompression.deliverPending();  // the decoder catches up
  host.say(HostMessage::Video{packet(false, 11)});
  queue.runUntilIdle();
  EXPECT_EQ(decompression.pendingCount(), 0u);
  EXPECT_EQ(host.sentOf<HostMessage::RequestKeyframe>().size(), 1u);
  host.say(HostMessage::Video{packet(true)});
  host.say(HostMessage::Video{packet(false, 12)});
  queue.runUntilIdle();
  EXPECT_EQ(decompression.deliverPending(), 2u);
  // The full backlog plus the new keyframe and delta 12. Deltas 10 and 11 never reached the
  // decoder, and every decoded frame became an event.
  EXPECT_EQ(decompression.framesDecoded.size(), std::size_t(HostSession::decodeBacklogLimit) + 2);
  EXPECT_EQ(drainEvents(*session).size(), std::size_t(HostSession::decodeBacklogLimit) + 2);
}

TEST_F(HostSessionTest, DecodesFromTheFirstKeyframeAndAsksOnceForAKeyframeAfterFailures) {
  auto session = connected();
  run(session->start());
  host.say(HostMessage::Video{packet(false)});  // before any keyframe: not even decoded
  queue.runUntilIdle();
  EXPECT_TRUE(decompression.framesDecoded.empty());

  host.say(HostMessage::Video{packet(true)});
  host.say(HostMessage::Video{packet(false, 2)});
  queue.runUntilIdle();
  EXPECT_EQ(decompression.deliverPending(), 2u);
  auto events = drainEvents(*session);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RemoteSessionEvent::VideoFrame>(events[0].value));
  const auto figures = session->statistics()->snapshot();
  EXPECT_DOUBLE_EQ(figures.averageHostMilliseconds, 4.0);
  // The delta from before the first keyframe is not counted: three packets came, two were decoded.
  EXPECT_EQ(figures.encodings, (std::vector<SessionStatistics::EncodingCount>{{"H.264", 2}}));

  // Three failing frames of one generation: one keyframe request.
  decompression.script.outputStatus = -1;
  for (std::uint8_t i = 3; i < 6; ++i) host.say(HostMessage::Video{packet(false, i)});
  queue.runUntilIdle();
  decompression.deliverPending();
  queue.runUntilIdle();
  EXPECT_EQ(host.sentOf<HostMessage::RequestKeyframe>().size(), 1u);
  // Deltas are dropped until the keyframe comes.
  const std::size_t decoded = decompression.framesDecoded.size();
  host.say(HostMessage::Video{packet(false, 7)});
  queue.runUntilIdle();
  EXPECT_EQ(decompression.framesDecoded.size(), decoded);
  // The decoder works again, but it is the keyframe that resumes the stream, not the recovery
  // alone.
  decompression.script.outputStatus = 0;
  host.say(HostMessage::Video{packet(true)});
  queue.runUntilIdle();
  EXPECT_EQ(decompression.deliverPending(), 1u);
  EXPECT_EQ(drainEvents(*session).size(), 1u);

  // A frame the decoder refuses outright asks too.
  decompression.script.frameStatus = -2;
  host.say(HostMessage::Video{packet(false, 8)});
  queue.runUntilIdle();
  EXPECT_EQ(host.sentOf<HostMessage::RequestKeyframe>().size(), 2u);
}

TEST(HostSessionVideo, RealEncodedVideoDecodesToTheRightPicture) {
  ManualQueue queue{"HostSessionVideo"};
  ScriptedConnector connector;
  MemorySettingsStore settings;
  LibavVideoDecompression decompression;
  // Sleep plays no part here, so the queue's own clock also serves as the contact clock.
  HostSessionEnvironment environment{queue, connector, settings, decompression, queue.clock()};
  const auto key = X25519PrivateKey::generate();
  const X25519PrivateKey deviceKey = X25519PrivateKey::generate();
  const auto device = deviceKey.rawRepresentation();
  // Just HEVC is negotiated, yet the H.264 stream below decodes as well, so that codec needs no
  // feature flag.
  connector.host->say(HostMessage::Welcome{3, "Studio", 128, 96, HostFeatures::hevc});
  auto connecting = spawn(
      queue, HostSession::connect(
                 environment, endpoint,
                 {"H", "Studio", {key.publicKey().begin(), key.publicKey().end()}, "D", {device.begin(), device.end()}},
                 "iPad", std::nullopt, HostFeatures::hevc));
  queue.runUntilIdle();
  auto session = connecting.result().first;
  auto started = spawn(queue, session->start());
  queue.runUntilIdle();
  ASSERT_TRUE(started.isDone());

  for (VideoCodec codec : {VideoCodec::hevc, VideoCodec::h264}) {
    testing::TestVideoEncoder encoder(codec, 128, 96);
    std::vector<testing::TestPicture> pictures;
    for (int n = 0; n < 3; ++n) {
      pictures.push_back(testing::TestPicture::pattern(128, 96, n));
      connector.host->say(HostMessage::Video{encoder.encode(pictures.back(), n == 0)});
    }
    queue.runUntilIdle();
    for (const auto& picture : pictures) {
      auto next = spawn(queue, session->nextEvent());
      // The decoder's thread delivers in real time.
      for (int i = 0; i < 2000 && !next.isDone(); ++i) {
        queue.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(next.isDone());
      const auto event = next.result();
      ASSERT_TRUE(event);
      const auto& frame = std::get<RemoteSessionEvent::VideoFrame>(event->value).frame;
      EXPECT_EQ(frame.pixelBuffer.format(), PixelFormat::nv12VideoRange);
      EXPECT_LT(picture.lumaDifference(frame.pixelBuffer), 3.0);
    }
  }
  EXPECT_TRUE(connector.host->sentOf<HostMessage::RequestKeyframe>().empty());
  // The started session keeps itself alive through its receive loop, so it is closed and the queue
  // run before the local objects it works with go away.
  spawn(queue, session->close());
  queue.runUntilIdle();
}

// ---- Files

class HostSessionFileTest : public HostSessionTest {
 protected:
  void SetUp() override {
    file = std::filesystem::temp_directory_path() / ("hostsession-file-" + std::to_string(::getpid()));
    std::ofstream(file) << "contents";
    session = connected(HostFeatures::fileTransfer);
    run(session->start());
  }
  // An override replaces the base version, so it has to be called here, or the started session
  // would never be closed.
  void TearDown() override {
    std::filesystem::remove(file);
    HostSessionTest::TearDown();
  }

  std::filesystem::path file;
  std::shared_ptr<HostSession> session;
};

TEST_F(HostSessionFileTest, NumbersTransfersAndMatchesTheHostsAnswer) {
  auto first = run(session->sendFile(file, "a.txt", {}));
  // One upload at a time: the second fails at once while the first still waits for its answer, and
  // the first is not disturbed.
  auto second = run(session->sendFile(file, "b.txt", {}));
  EXPECT_EQ(failureOf<ChannelError>(second), ChannelError::failed("Another file is still being sent"));
  EXPECT_FALSE(first.isDone());
  host.say(HostMessage::FileSaved{1, "a 2.txt"});
  queue.runUntilIdle();
  EXPECT_EQ(first.result(), "a 2.txt");

  auto third = run(session->sendFile(file, "c.txt", {}));
  // The refused second upload used up no number, so this third call is transfer 2. The host's text
  // becomes the error word for word.
  host.say(HostMessage::FileRefused{2, "Couldn't save it: disk full"});
  queue.runUntilIdle();
  EXPECT_EQ(failureOf<ChannelError>(third), ChannelError::failed("Couldn't save it: disk full"));
  const auto chunks = host.sentOf<HostMessage::FileChunk>();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].chunk.transfer, 1u);
  EXPECT_EQ(chunks[1].chunk.transfer, 2u);
}

TEST_F(HostSessionFileTest, AnAnswerDuringTheUploadStopsItAndWins) {
  // Uploads now stall partway, so the answer arrives while the data is still being sent. The flag
  // stays set for both halves of the test.
  host.holdUploads = true;
  auto refused = run(session->sendFile(file, "a.txt", {}));
  host.say(HostMessage::FileRefused{1, "Receiving files is turned off"});
  queue.runUntilIdle();
  EXPECT_EQ(failureOf<ChannelError>(refused), ChannelError::failed("Receiving files is turned off"));

  auto saved = run(session->sendFile(file, "b.txt", {}));
  // Transfer 1 ended early with a refusal, but its number is spent and the next upload is 2. A
  // success during the upload counts just as a refusal does.
  host.say(HostMessage::FileSaved{2, "b.txt"});
  queue.runUntilIdle();
  EXPECT_EQ(saved.result(), "b.txt");
}

TEST_F(HostSessionFileTest, KeepsNoAnswersForTransfersNobodyIsSending) {
  // Stray answers (a misbehaving host) must not pile up or answer a later upload.
  for (std::uint32_t t = 1; t < 1000; ++t) host.say(HostMessage::FileSaved{t, "stale"});
  queue.runUntilIdle();
  auto upload = run(session->sendFile(file, "a.txt", {}));
  EXPECT_FALSE(upload.isDone());
  host.say(HostMessage::FileSaved{1, "a.txt"});
  queue.runUntilIdle();
  EXPECT_EQ(upload.result(), "a.txt");
}

TEST_F(HostSessionFileTest, RefusesWithoutTheFeatureOrOnceClosed) {
  ScriptedConnector otherConnector;  // a second host, so the running session does not read its welcome
  HostSessionEnvironment other{queue, otherConnector, settings, decompression, queue.clock()};
  otherConnector.host->say(HostMessage::Welcome{3, "Studio", 1, 1, HostFeatures(0)});
  // The client offers file transfer and the host grants nothing, so the negotiated features are
  // empty.
  auto plain = run(HostSession::connect(other, endpoint, pairing(), "iPad", std::nullopt, HostFeatures::fileTransfer))
                   .result()
                   .first;
  // The path does not exist, but the error speaks of the feature, so the feature is checked before
  // the file is opened.
  auto refused = run(plain->sendFile("/nonexistent", "a.txt", {}));
  EXPECT_EQ(failureOf<ChannelError>(refused), ChannelError::failed("This Mac's Tarnwick Host doesn't accept files"));
  EXPECT_TRUE(otherConnector.host->sentOf<HostMessage::FileChunk>().empty());

  auto missing = run(session->sendFile("/nonexistent/file", "a.txt", {}));
  // A file that can't be read is a FileTransferError of another kind, so callers can tell it from
  // a lost session.
  EXPECT_FALSE(failureOf<FileTransferError>(missing)->isInterrupted());

  // The failed attempt just before did not leave the session busy: this upload is accepted and
  // waits for its answer until the close interrupts it.
  auto waiting = run(session->sendFile(file, "a.txt", {}));
  run(session->close());
  EXPECT_EQ(failureOf<FileTransferError>(waiting), FileTransferError::interrupted());
  // An upload begun after the close gets the same error as one cut off by it, so callers handle
  // both alike.
  auto late = run(session->sendFile(file, "b.txt", {}));
  EXPECT_EQ(failureOf<FileTransferError>(late), FileTransferError::interrupted());
}

}  // namespace
}  // namespace tarnwick
