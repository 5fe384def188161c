// The Linux transport over loopback: TLS-PSK handshakes, exporters, sends
// and exact receives, final messages, orderly and forced cancellation,
// listener ports. Every listener binds 127.0.0.1 on a free port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "Base/Error.h"
#include "Platform/Transport/Testing/LoopbackTls.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::Awaited;
using testing::closedByPeer;
using testing::keyOf;
using testing::LoopbackListener;
using testing::receiveExactly;
using testing::silentSocket;
using testing::StateLog;
using testing::tlsParameters;

constexpr std::uint16_t chaCha = TlsCipherSuite::ecdhePskWithChaCha20Poly1305Sha256;

// Byte i is seed + 7 * i modulo 256, so pattern(3, 1) holds 1, 8, 15. As 7 is odd, the sequence
// repeats only after 256 bytes and two seeds that differ modulo 256 differ at every position.
// Lost, swapped or shifted pieces therefore fail a comparison, unless the shift is a multiple of
// 256.
ByteBuffer pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return ByteBuffer(std::move(bytes));
}

// Tests take one of two paths. connect() keeps both ends alive and logs into the fixture's
// members, for tests that go on to use the connection; handshake() logs into locals and drops both
// ends on return, so one test can call it repeatedly against the same listener without states of
// an earlier attempt mixing in.
class SocketTransportTest : public ::testing::Test {
 protected:
  // Declared so that the queue goes first: no report runs after the test
  // state it writes to is gone.
  FakeNetworkInterfaces interfaces;
  // Keeps a reference to `interfaces`, so it has to be declared after it and be destroyed before
  // it.
  SocketTransport transport{interfaces};
  StateLog clientStates, serverStates;
  ThreadQueue queue{"transport-test"};
  // The key that most listeners here accept. Tests build strangers by changing its identity or its
  // bytes.
  const PreSharedKey device{"device-1", keyOf(0x11)};

  struct Pair {
    // `server` stays null when the listener hands over no connection.
    std::shared_ptr<Connection> client, server;
  };

  // A listener holding `listenerKeys` and a client offering `clientKey`;
  // both connections are started.
  Pair connect(LoopbackListener& listener, PreSharedKey clientKey) {
    Pair pair;
    pair.client = transport.makeConnection(listener.endpoint(), tlsParameters({std::move(clientKey)}));
    // The log is attached before start(), since the first state changes may come as soon as the
    // connection runs.
    clientStates.attach(*pair.client);
    pair.client->start(queue);
    // The client must already be started: its TCP connect is what makes the listener accept. The
    // accepted end arrives in its setup state, so there is still time to attach a log before its
    // handshake begins.
    pair.server = listener.next();
    if (pair.server) {
      serverStates.attach(*pair.server);
      pair.server->start(queue);
    }
    return pair;
  }

  // How one handshake of a client offering `offered` ends, on both sides.
  struct Outcomes {
    std::optional<ConnectionState> client, server;
  };
  Outcomes handshake(LoopbackListener& listener, const PreSharedKey& offered) {
    StateLog clientLog, serverLog;
    auto client = transport.makeConnection(listener.endpoint(), tlsParameters({offered}));
    clientLog.attach(*client);
    client->start(queue);
    auto server = listener.next();
    // Without an accepted connection both outcomes are empty, which is different from a handshake
    // that ran and failed.
    if (!server) return {};
    serverLog.attach(*server);
    server->start(queue);
    return {clientLog.outcome(), serverLog.outcome()};
  }
};

TEST_F(SocketTransportTest, PskHandshakeNegotiatesTheSuiteAndBothEndsExportTheSameSecret) {
  // The client's key is the second in the set, so the listener has to find it by identity; taking
  // the first key would fail the handshake.
  LoopbackListener listener(transport, queue, tlsParameters({{"other", keyOf(0x22)}, device}));
  auto [client, server] = connect(listener, device);
  ASSERT_TRUE(server);
  ASSERT_EQ(clientStates.outcome()->kind, ConnectionState::Kind::ready);
  ASSERT_EQ(serverStates.outcome()->kind, ConnectionState::Kind::ready);

  EXPECT_EQ(client->negotiatedCipherSuite(), chaCha);
  EXPECT_EQ(server->negotiatedCipherSuite(), chaCha);
  auto a = client->exportKeyingMaterial("tarnwick-tls-proof-1", 32);
  auto b = server->exportKeyingMaterial("tarnwick-tls-proof-1", 32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(*a, *b);
  // Equal secrets alone would also come from an exporter that ignores its label. A different label
  // has to give different bytes.
  EXPECT_NE(*a, *client->exportKeyingMaterial("another label", 32));

  EXPECT_EQ(client->remoteEndpoint()->description(), "127.0.0.1:" + std::to_string(listener.port()));
  ASSERT_TRUE(server->remoteEndpoint());
  // The client's port is picked by the system, so only the address part can be predicted here,
  // whereas the listener's port is known above.
  EXPECT_TRUE(server->remoteEndpoint()->description().starts_with("127.0.0.1:"));
}

TEST_F(SocketTransportTest, ExportBeforeTheHandshakeGivesNothing) {
  LoopbackListener listener(transport, queue, tlsParameters({device}));
  auto client = transport.makeConnection(listener.endpoint(), tlsParameters({device}));
  // The client is never started, so no TLS session has been agreed. Both getters must answer with
  // an empty optional in that state.
  EXPECT_FALSE(client->negotiatedCipherSuite());
  EXPECT_FALSE(client->exportKeyingMaterial("label", 32));
}

TEST_F(SocketTransportTest, UnknownIdentityAndWrongKeyFailWithTlsErrors) {
  struct Case {
    const char* name;
    PreSharedKey offered;
  };
  // Each case spoils one half of the credential: "stranger" comes with the right key bytes,
  // "device-1" with wrong ones. A listener that checked only the identity or only the bytes would
  // let one of them in.
  for (const Case& c :
       {Case{"unknown identity", {"stranger", keyOf(0x11)}}, Case{"wrong key", {"device-1", keyOf(0x99)}}}) {
    SCOPED_TRACE(c.name);
    LoopbackListener listener(transport, queue, tlsParameters({device}));
    const auto [clientOutcome, serverOutcome] = handshake(listener, c.offered);
    ASSERT_TRUE(clientOutcome && serverOutcome);
    EXPECT_EQ(clientOutcome->kind, ConnectionState::Kind::failed);
    ASSERT_TRUE(clientOutcome->error);
    EXPECT_TRUE(clientOutcome->error->isTls()) << clientOutcome->error->description();
    EXPECT_EQ(serverOutcome->kind, ConnectionState::Kind::failed);
    EXPECT_TRUE(serverOutcome->error->isTls()) << serverOutcome->error->description();
  }
}

TEST_F(SocketTransportTest, AKeyWithALimitOfUsesServesThatManyHandshakesAndThenCountsAsUnknown) {
  // The test keeps its own pointer to the counter that the listener's key uses, so it can read
  // what the handshakes have consumed.
  auto uses = std::make_shared<KeyUseLimit>(2);
  // Only the listener's copy of the key carries the limit. The keys that clients offer below have
  // none, so a use can be counted on the accepting side alone.
  const PreSharedKey limited{"pairing", keyOf(0x33), uses};
  LoopbackListener listener(transport, queue, tlsParameters({device, limited}));
  // A wrong key takes a use as well: it is tested like the right one.
  const PreSharedKey wrong{"pairing", keyOf(0x44)};
  struct Case {
    const char* name;
    PreSharedKey offered;
    ConnectionState::Kind outcome;
    std::int64_t left;
  };
  // The order matters, because all cases share one listener and one counter. It starts at 2; the
  // wrong key leaves 1, the right key leaves 0, the same right key is then refused, and the
  // unlimited device key still succeeds with the counter at 0.
  for (const Case& c : {Case{"wrong key", wrong, ConnectionState::Kind::failed, 1},
                        Case{"right key", {"pairing", keyOf(0x33)}, ConnectionState::Kind::ready, 0},
                        Case{"right key, no use left", {"pairing", keyOf(0x33)}, ConnectionState::Kind::failed, 0},
                        Case{"another key is not limited", device, ConnectionState::Kind::ready, 0}}) {
    SCOPED_TRACE(c.name);
    const auto outcomes = handshake(listener, c.offered);
    ASSERT_TRUE(outcomes.server);
    EXPECT_EQ(outcomes.server->kind, c.outcome);
    EXPECT_EQ(uses->remaining(), c.left);
  }
  // Revoked: even a handshake under way finds no use.
  auto revoked = std::make_shared<KeyUseLimit>(5);
  revoked->revoke();
  // None of the five uses has been spent, yet take() must refuse.
  EXPECT_FALSE(revoked->take());
}

TEST_F(SocketTransportTest, NewKeysTakeEffectAtOnceOnTheSameBoundSocket) {
  const PreSharedKey removed{"device-2", keyOf(0x22)};
  const PreSharedKey added{"device-3", keyOf(0x33)};
  LoopbackListener listener(transport, queue, tlsParameters({device, removed}));
  const std::uint16_t port = listener.port();
  // Shows that this key works before the change, so that its failure further down can only come
  // from setKeys().
  ASSERT_EQ(handshake(listener, removed).server->kind, ConnectionState::Kind::ready);

  // Accepted before the change, its handshake after: the new set decides.
  auto early = transport.makeConnection(listener.endpoint(), tlsParameters({removed}));
  StateLog earlyClient, earlyServer;
  earlyClient.attach(*early);
  early->start(queue);
  // next() needs just the TCP connection, not a handshake. The accepted end is left unstarted
  // until the keys have been replaced.
  auto earlyAccepted = listener.next();
  ASSERT_TRUE(earlyAccepted);

  listener.listener().setKeys({device, added});
  // The port must be the one bound at creation, which clients already know.
  EXPECT_EQ(listener.listener().port(), port);
  struct Case {
    const char* name;
    PreSharedKey offered;
    ConnectionState::Kind outcome;
  };
  // The three cases cover what a replacement can do to a key: add it, drop it or carry it over.
  // Both ends must agree on the result, so a refused client also learns of it through a TLS error.
  for (const Case& c : {Case{"added key", added, ConnectionState::Kind::ready},
                        Case{"removed key", removed, ConnectionState::Kind::failed},
                        Case{"kept key", device, ConnectionState::Kind::ready}}) {
    SCOPED_TRACE(c.name);
    const auto outcomes = handshake(listener, c.offered);
    ASSERT_TRUE(outcomes.client && outcomes.server);
    EXPECT_EQ(outcomes.server->kind, c.outcome);
    EXPECT_EQ(outcomes.client->kind, c.outcome);
    if (c.outcome == ConnectionState::Kind::failed) {
      EXPECT_TRUE(outcomes.client->error->isTls());
    }
  }
  // Starting the held connection only now runs its handshake against the current set. Its key was
  // valid when the connection was accepted, so a set remembered at accept time would let it in.
  earlyServer.attach(*earlyAccepted);
  earlyAccepted->start(queue);
  const auto earlyOutcome = earlyServer.outcome();
  ASSERT_TRUE(earlyOutcome);
  EXPECT_EQ(earlyOutcome->kind, ConnectionState::Kind::failed);

  // An empty set: nobody gets in, and the port still listens.
  listener.listener().setKeys({});
  EXPECT_EQ(handshake(listener, device).server->kind, ConnectionState::Kind::failed);
  // A plain TCP socket needs no key, so reaching the listener with it tests the open port
  // separately from the refused handshake above.
  const int plain = testing::silentSocket(port);
  ASSERT_GE(plain, 0);
  EXPECT_TRUE(listener.next());  // taken before the listener goes
  ::close(plain);
}

TEST_F(SocketTransportTest, HandshakesWhileTheKeysChangeEachSeeOneWholeSet) {
  // Every set the listener is given holds the client's key; a handshake
  // that read a torn or emptied set would fail.
  LoopbackListener listener(transport, queue, tlsParameters({device}));
  std::atomic<bool> stop{false};
  std::thread changing([&] {
    // The counter wraps from 255 to 0, which doesn't disturb the cycle since 256 is a multiple of
    // 8.
    for (std::uint8_t round = 0; !stop; ++round) {
      std::vector<PreSharedKey> keys;
      // Zero to seven other keys go in front of the client's: round 3 gives other-0, other-1,
      // other-2 and then the device. The size of the set and the place of the device's key thus
      // change with each replacement.
      for (std::uint8_t i = 0; i < round % 8; ++i) keys.push_back({"other-" + std::to_string(i), keyOf(i)});
      keys.push_back(device);
      listener.listener().setKeys(std::move(keys));
    }
  });
  // Handshakes run here while the other thread keeps calling setKeys(), so the replacements fall
  // at arbitrary points of a handshake.
  for (int i = 0; i < 20; ++i) {
    const auto outcomes = handshake(listener, device);
    ASSERT_TRUE(outcomes.server);
    EXPECT_EQ(outcomes.server->kind, ConnectionState::Kind::ready) << "handshake " << i;
  }
  stop = true;
  changing.join();
}

TEST_F(SocketTransportTest, RefusedPortWaitsWithEconnrefused) {
  std::uint16_t port;
  {
    // Binding and cancelling a listener yields a port number on which nothing listens any more.
    // The connection attempt then gets an immediate refusal instead of a timeout.
    LoopbackListener closed(transport, queue, tlsParameters({device}));
    port = closed.port();
    closed.listener().cancel();
  }
  auto client = transport.makeConnection(NetworkEndpoint::host("127.0.0.1", port), tlsParameters({device}));
  clientStates.attach(*client);
  client->start(queue);
  auto outcome = clientStates.outcome();
  ASSERT_TRUE(outcome);
  // A refused connect is reported as waiting with the error attached, not as failed.
  EXPECT_EQ(outcome->kind, ConnectionState::Kind::waiting);
  EXPECT_TRUE(outcome->error->isPosix(ECONNREFUSED)) << outcome->error->description();
}

TEST_F(SocketTransportTest, ManyThreadsSendMixedSizesThatArriveWholeAndInOrder) {
  LoopbackListener listener(transport, queue, tlsParameters({device}));
  auto [client, server] = connect(listener, device);
  ASSERT_EQ(clientStates.outcome()->kind, ConnectionState::Kind::ready);

  // Each message: 4-byte length, 1-byte thread id, 4-byte sequence, body.
  // Threads send head and body in one batch; the reader checks framing and
  // per-thread order.
  constexpr int threads = 4, perThread = 150;
  std::atomic<int> completions{0}, failures{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    // Named capture: clang 14 cannot capture a structured binding.
    senders.emplace_back([&, &client = client, t] {
      for (int i = 0; i < perThread; ++i) {
        // Every tenth message has a body of 200,000 bytes, the rest 10 + i: message 0 is large,
        // message 1 has 11 bytes, message 149 has 159. A TLS record carries at most 16,384 bytes
        // of plaintext, so a large body spans at least 13 records and gives other threads ample
        // chance to interfere.
        const std::size_t body = (i % 10 == 0) ? 200'000 : static_cast<std::size_t>(10 + i);
        std::vector<std::uint8_t> head{0, 0, 0, 0, static_cast<std::uint8_t>(t), 0, 0, 0, 0};
        // The length covers the thread id, the sequence number and the body, but not its own four
        // bytes. For message 1 it is 5 + 11 = 16, sent with the high byte first as 0, 0, 0, 16.
        const std::uint32_t length = static_cast<std::uint32_t>(5 + body);
        for (int k = 0; k < 4; ++k) head[k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
        for (int k = 0; k < 4; ++k) head[5 + k] = static_cast<std::uint8_t>(i >> (24 - 8 * k));
        // Head and body are separate sends, so the batch has to keep them adjacent. If another
        // thread's bytes came between them, the reader would take those for the body and lose the
        // framing for the rest of the stream.
        client->batch([&] {
          // The head passes no completion handler, so each message counts once, through its body:
          // 4 * 150 = 600 completions in all.
          client->send(ByteBuffer(std::move(head)), SendContext::defaultMessage, nullptr);
          client->send(pattern(body, static_cast<std::uint8_t>(i)), SendContext::defaultMessage,
                       [&](std::optional<TransportError> e) { (e ? failures : completions)++; });
        });
      }
    });
  }
  std::vector<int> next(threads, 0);
  // The threads may interleave in whatever way they like; only the total number of messages is
  // known in advance.
  for (int m = 0; m < threads * perThread; ++m) {
    ReceivedData lengthBytes = receiveExactly(*server, 4);
    // The description is streamed only when the check fails, so an empty error is not
    // dereferenced.
    ASSERT_FALSE(lengthBytes.error) << lengthBytes.error->description();
    ASSERT_EQ(lengthBytes.data.size(), 4u);
    const std::uint32_t length = (std::uint32_t(lengthBytes.data[0]) << 24) |
                                 (std::uint32_t(lengthBytes.data[1]) << 16) |
                                 (std::uint32_t(lengthBytes.data[2]) << 8) | lengthBytes.data[3];
    ReceivedData frame = receiveExactly(*server, length);
    ASSERT_EQ(frame.data.size(), length);
    const int t = frame.data[0];
    const int i = (frame.data[1] << 24) | (frame.data[2] << 16) | (frame.data[3] << 8) | frame.data[4];
    ASSERT_LT(t, threads);
    // next[t] is the sequence number due from thread t. Each thread must count 0, 1, 2 and so on,
    // whatever the others have sent in between.
    ASSERT_EQ(i, next[t]++) << "thread " << t;
    // The body was built with the sequence number as its seed. All 150 numbers fit in a byte, so a
    // body that belongs to another message of similar size is noticed as well.
    ASSERT_EQ(frame.data.slice(5), pattern(length - 5, static_cast<std::uint8_t>(i)));
  }
  for (auto& s : senders) s.join();
  // Having read the last byte doesn't mean that the last completion has been counted, so this
  // waits up to 500 * 10 ms = 5 seconds for the counter.
  for (int spin = 0; spin < 500 && completions < threads * perThread; ++spin) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(completions.load(), threads * perThread);
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(SocketTransportTest, FinalMessageArrivesThenTheStreamEnds) {
  LoopbackListener listener(transport, queue, tlsParameters({device}));
  auto [client, server] = connect(listener, device);
  ASSERT_EQ(serverStates.outcome()->kind, ConnectionState::Kind::ready);
  Awaited<std::optional<TransportError>> sent;
  server->send(pattern(1000, 3), SendContext::finalMessage, [&](std::optional<TransportError> e) { sent.set(e); });
  auto completion = sent.get();
  // Two optionals are nested here: the outer one is empty when no completion arrived, the inner
  // one when the send had no error. Success is therefore a full outer and an empty inner one.
  ASSERT_TRUE(completion);
  EXPECT_FALSE(*completion);
  ReceivedData data = receiveExactly(*client, 1000);
  EXPECT_EQ(data.data, pattern(1000, 3));
  // Asks for bytes that will never come. The end of the stream has to complete the request with
  // the flag set, no data and no error.
  ReceivedData end = receiveExactly(*client, 4);
  EXPECT_FALSE(end.error);
  EXPECT_TRUE(end.endOfStream);
  EXPECT_TRUE(end.data.empty());
}

// The peer has sent data this end never read; an orderly cancel still
// delivers what was written before it, then ends the stream without a reset.
TEST_F(SocketTransportTest, OrderlyCancelWithUnreadInboundDataDeliversTheGoodbye) {
  LoopbackListener listener(transport, queue, tlsParameters({device}));
  auto [client, server] = connect(listener, device);
  ASSERT_EQ(serverStates.outcome()->kind, ConnectionState::Kind::ready);
  ASSERT_EQ(clientStates.outcome()->kind, ConnectionState::Kind::ready);
  // These 300,000 bytes are never read by the server. Closing a Linux socket that holds unread
  // data sends a reset, which can cost the peer data it has not read yet; the cancel has to avoid
  // that.
  client->send(pattern(300'000, 1), SendContext::defaultMessage, nullptr);
  std::this_thread::sleep_for(50ms);  // let it reach the server's socket
  server->send(pattern(5000, 9), SendContext::defaultMessage, nullptr);
  server->cancel();
  // The client starts reading only after the server has reported cancelled, so the goodbye must
  // survive the end of the connection that sent it.
  ASSERT_TRUE(serverStates.waitFor(ConnectionState::Kind::cancelled));
  ReceivedData goodbye = receiveExactly(*client, 5000);
  ASSERT_FALSE(goodbye.error) << goodbye.error->description();
  EXPECT_EQ(goodbye.data, pattern(5000, 9));
  // One more byte is requested to see how the stream ends: a reset would show up as an error here.
  ReceivedData end = receiveExactly(*client, 1);
  EXPECT_FALSE(end.error) << end.error->description();
  EXPECT_TRUE(end.endOfStream);
}

TEST_F(SocketTransportTest, ForceCancelResetsThePeer) {
  LoopbackListener listener(transport, queue, tlsParameters({device}));
  auto [client, server] = connect(listener, device);
  ASSERT_EQ(serverStates.outcome()->kind, ConnectionState::Kind::ready);
  ASSERT_EQ(clientStates.outcome()->kind, ConnectionState::Kind::ready);
  server->forceCancel();
  // Unlike after an orderly cancel, the reader must get an error and not the end of the stream.
  ReceivedData r = receiveExactly(*client, 4);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->isPosix(ECONNRESET)) << r.error->description();
  // The reset has to reach the state handler too, not just the receive that ran into it.
  auto states = clientStates.waitFor(ConnectionState::Kind::failed);
  EXPECT_TRUE(states);
}

TEST_F(SocketTransportTest, CancelledConnectionCompletesOutstandingWorkWithEcanceled) {
  LoopbackListener listener(transport, queue, tlsParameters({device}));
  auto [client, server] = connect(listener, device);
  ASSERT_EQ(clientStates.outcome()->kind, ConnectionState::Kind::ready);
  Awaited<ReceivedData> pending;
  // The server sends nothing, so this request for four bytes stays open until the cancel completes
  // it.
  client->receive(4, 4, [&](ReceivedData r) { pending.set(std::move(r)); });
  client->cancel();
  auto r = pending.get();
  ASSERT_TRUE(r && r->error);
  EXPECT_TRUE(r->error->isPosix(ECANCELED));
  Awaited<std::optional<TransportError>> later;
  // A send made after the cancel must still run its completion, with ECANCELED; a caller that
  // waits for it would otherwise hang.
  client->send(pattern(10, 0), SendContext::defaultMessage, [&](std::optional<TransportError> e) { later.set(e); });
  auto e = later.get();
  ASSERT_TRUE(e && *e);
  EXPECT_TRUE((*e)->isPosix(ECANCELED));
  EXPECT_EQ(client->state().kind, ConnectionState::Kind::cancelled);
}

TEST_F(SocketTransportTest, PortInUseFailsCreationAndACancelledListenerFreesItAtOnce) {
  // Port 0 lets the system choose a free port, which port() reports right after creation, before
  // start().
  auto first = transport.makeListener(tlsParameters({device}), 0, NetworkEndpoint::IPv4{{127, 0, 0, 1}});
  const std::uint16_t port = first->port();
  ASSERT_NE(port, 0);
  try {
    transport.makeListener(tlsParameters({device}), port, NetworkEndpoint::IPv4{{127, 0, 0, 1}});
    // Reached only when creation did not throw.
    ADD_FAILURE() << "a second listener bound the same port";
  } catch (const Failure<TransportError>& failure) {
    EXPECT_TRUE(failure.value().isPosix(EADDRINUSE)) << failure.value().description();
  }
  // Shared with the handler, so a report that comes late still has a place to write to after this
  // function has returned.
  auto cancelled = std::make_shared<Awaited<ListenerState>>();
  first->setStateHandler([cancelled](const ListenerState& s) {
    // Other states, such as ready after start(), are passed over, since the wait below is for the
    // end of the listener.
    if (s.kind == ListenerState::Kind::cancelled) cancelled->set(s);
  });
  first->start(queue);
  first->cancel();
  // Made directly after cancel() returns, without waiting for the cancelled report, so it succeeds
  // only if the socket was already closed by then.
  auto again = transport.makeListener(tlsParameters({device}), port, NetworkEndpoint::IPv4{{127, 0, 0, 1}});
  EXPECT_EQ(again->port(), port);
  EXPECT_TRUE(cancelled->get());
}

TEST_F(SocketTransportTest, SilentConnectionsCannotKeepADeviceFromItsHandshake) {
  // Filled by the log and connection handlers while the test thread waits, hence the mutex and the
  // condition variable. The handlers hold it through a shared pointer, because the transport keeps
  // its log beyond the end of the test body.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Connection>> held;
    std::vector<std::string> lines;
    bool waitForHeld(std::size_t n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 10s, [&] { return held.size() >= n; });
    }
    bool waitForLines(std::size_t n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 10s, [&] { return lines.size() >= n; });
    }
  };
  auto shared = std::make_shared<Shared>();
  // Has to come before makeListener(), as the log reaches only listeners made afterwards.
  transport.setLog([shared](std::string_view line) {
    std::lock_guard lock(shared->mutex);
    shared->lines.emplace_back(line);
    shared->changed.notify_all();
  });
  auto listener = transport.makeListener(tlsParameters({device}), 0, NetworkEndpoint::IPv4{{127, 0, 0, 1}});
  // Connections are kept but not started, so none of them finishes a handshake and each goes on
  // occupying its place.
  listener->setNewConnectionHandler([shared](std::shared_ptr<Connection> c) {
    std::lock_guard lock(shared->mutex);
    shared->held.push_back(std::move(c));
    shared->changed.notify_all();
  });
  listener->start(queue);
  constexpr std::size_t perSource = SocketListener::maxHandshakingPerSource;
  // Lets whole addresses fill the places exactly: 64 / 8 = 8 addresses, with none left over.
  static_assert(SocketListener::maxHandshaking % perSource == 0);

  // One address gets its share of places; the next from it is closed unseen.
  std::vector<int> sockets;
  for (std::size_t i = 0; i < perSource; ++i) sockets.push_back(silentSocket(listener->port(), {127, 0, 0, 2}));
  ASSERT_TRUE(shared->waitForHeld(perSource));
  const int overShare = silentSocket(listener->port(), {127, 0, 0, 2});
  EXPECT_TRUE(closedByPeer(overShare, 5s));
  ASSERT_TRUE(shared->waitForLines(1));  // the first refusal is reported at once
  EXPECT_EQ(shared->lines[0],
            "Connections waiting for their handshake: refused 1 from addresses with 8 waiting already (1 from "
            "127.0.0.2)");

  // Many addresses fill every place; the oldest says something.
  for (std::uint8_t a = 3; sockets.size() < SocketListener::maxHandshaking; ++a) {
    for (std::size_t i = 0; i < perSource; ++i) sockets.push_back(silentSocket(listener->port(), {127, 0, 0, a}));
  }
  ASSERT_TRUE(shared->waitForHeld(SocketListener::maxHandshaking));
  // sockets[0] is the oldest connection. One byte takes it out of the silent ones, so sockets[1]
  // becomes the next to be displaced.
  ASSERT_EQ(::send(sockets[0], "x", 1, MSG_NOSIGNAL), 1);
  std::this_thread::sleep_for(50ms);  // the byte reaches the host's socket

  // A device still gets in: the oldest connection that has sent nothing
  // makes room, and the device's handshake runs.
  auto client = transport.makeConnection(NetworkEndpoint::host("127.0.0.1", listener->port()), tlsParameters({device}));
  clientStates.attach(*client);
  client->start(queue);
  // The displaced connection remains in `held`, so the count rises to 65 rather than staying at
  // 64.
  ASSERT_TRUE(shared->waitForHeld(SocketListener::maxHandshaking + 1));
  {
    std::lock_guard lock(shared->mutex);
    // No other socket connects after the first 64, so the last entry is the device's connection.
    serverStates.attach(*shared->held.back());
    shared->held.back()->start(queue);
  }
  ASSERT_TRUE(serverStates.waitFor(ConnectionState::Kind::ready));
  // Waiting for this close first gives the checks below their meaning: the displacement has
  // happened by then, sockets[0] was spared because it had spoken, and sockets[2] shows that only
  // one had to go.
  EXPECT_TRUE(closedByPeer(sockets[1], 5s));
  EXPECT_FALSE(closedByPeer(sockets[0], 0ms));
  EXPECT_FALSE(closedByPeer(sockets[2], 0ms));
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->lines.size(), 1u);  // the displacement waits for the next summary
  }

  listener->cancel();
  ::close(overShare);
  for (int fd : sockets) ::close(fd);
  std::lock_guard lock(shared->mutex);
  // Connections must be released before the transport, and the transport's log still holds
  // `shared`. Without clearing the vector here they would live on into the transport's
  // destruction.
  shared->held.clear();
}

TEST_F(SocketTransportTest, ListenerReportsReady) {
  auto listener = transport.makeListener(tlsParameters({device}), 0, NetworkEndpoint::IPv4{{127, 0, 0, 1}});
  auto ready = std::make_shared<Awaited<ListenerState>>();
  listener->setStateHandler([ready](const ListenerState& s) { ready->set(s); });
  listener->start(queue);
  // Waits before cancel() is called, so a cancelled report cannot be the one judged here.
  auto state = ready->get();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, ListenerState::Kind::ready);
  listener->cancel();
}

}  // namespace
}  // namespace tarnwick
