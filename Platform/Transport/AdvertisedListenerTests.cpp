// A listener advertised over DNS-SD (against the recorder), and connections
// to an advertised service through the Linux transport on loopback.

#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Platform/Discovery/Fake/RecordingServiceDiscovery.h"
#include "Platform/Transport/AdvertisedListener.h"
#include "Platform/Transport/Testing/LoopbackTls.h"

namespace tarnwick {
namespace {

using Kind = ListenerState::Kind;

// A listener whose states the test reports, delivered like a real one's.
class StubListener final : public Listener {
 public:
  void setStateHandler(StateHandler handler) override { handler_ = std::make_shared<StateHandler>(std::move(handler)); }
  void setNewConnectionHandler(ConnectionHandler) override {}
  void start(SerialQueue& queue) override { anchor_ = queue.anchor(); }
  void setKeys(std::vector<PreSharedKey>) override {}
  // Counts the call and queues the cancelled report, so the state handler runs only when the test
  // next runs the queue, not inside cancel.
  void cancel() override {
    ++cancels;
    report(Kind::cancelled);
  }
  // A fixed number, so a test can check that the wrapped listener's port ends up in the advertised
  // service.
  std::uint16_t port() const override { return 47800; }

  // Does nothing until start has supplied the anchor. The posted task copies the handler pointer
  // and the state, so it can still run after this stub is destroyed.
  void report(Kind kind) {
    if (!anchor_) return;
    ListenerState state{kind, {}};
    if (kind == Kind::failed) state.error = TransportError::posix(EADDRINUSE);
    anchor_->post([h = handler_, state] { (*h)(state); });
  }
  int cancels = 0;

 private:
  std::shared_ptr<StateHandler> handler_;
  std::shared_ptr<QueueAnchor> anchor_;
};

// The queue, the recorder and the stub are fixture members, so they outlive the listener each test
// holds in a local variable. Nothing posted to the queue runs until the test asks, which lets a
// test look at the moment between a call and its report.
class AdvertisedListenerTest : public ::testing::Test {
 protected:
  ManualQueue queue;
  RecordingServiceDiscovery discovery;
  std::shared_ptr<StubListener> stub = std::make_shared<StubListener>();
  std::vector<Kind> states;

  // Installs the state handler before start, so states records the reports from the first one on.
  std::unique_ptr<AdvertisedListener> make(std::string name = "Studio Mac") {
    auto listener = std::make_unique<AdvertisedListener>(stub, discovery, std::move(name), "_tarnwick._tcp");
    listener->setStateHandler([this](const ListenerState& s) { states.push_back(s.kind); });
    listener->start(queue);
    return listener;
  }
};

TEST_F(AdvertisedListenerTest, AdvertisesTheBoundPortOnceReadyAndWithdrawsOnCancel) {
  auto listener = make();
  stub->report(Kind::setup);
  queue.runUntilIdle();
  EXPECT_TRUE(discovery.advertisements().empty()) << "nothing is advertised before the listener is ready";

  stub->report(Kind::ready);
  // The second report finds an advertisement already held and returns early from advertise, hence
  // the single entry below.
  stub->report(Kind::ready);  // a repeated ready advertises nothing more
  queue.runUntilIdle();
  auto ads = discovery.advertisements();
  ASSERT_EQ(ads.size(), 1u);
  EXPECT_EQ(ads[0].service, (ServiceDescription{"Studio Mac", "_tarnwick._tcp", 47800}));
  EXPECT_FALSE(ads[0].withdrawn);

  listener->cancel();
  // Checked before the queue runs: the withdrawal comes from cancel itself, not from the cancelled
  // report, which is still queued here.
  EXPECT_TRUE(discovery.advertisements()[0].withdrawn) << "withdrawn as soon as cancel is called";
  EXPECT_EQ(stub->cancels, 1);
  queue.runUntilIdle();
  // Both ready reports are forwarded although only the first one advertised.
  EXPECT_EQ(states, (std::vector<Kind>{Kind::setup, Kind::ready, Kind::ready, Kind::cancelled}));
}

TEST_F(AdvertisedListenerTest, WithdrawsWhenTheListenerFailsOrIsReleased) {
  {
    auto listener = make();
    stub->report(Kind::ready);
    queue.runUntilIdle();
    stub->report(Kind::failed);
    // The failure set ended, so this report starts no second advertisement and the count below
    // stays at 1.
    stub->report(Kind::ready);  // nothing comes back after a failure
    queue.runUntilIdle();
    ASSERT_EQ(discovery.advertisements().size(), 1u);
    EXPECT_TRUE(discovery.advertisements()[0].withdrawn);
  }
  // A fresh stub starts with cancels at 0, so the final check counts only the second listener's
  // release. The recorder is shared by both halves, which is why the second advertisement has
  // index 1.
  stub = std::make_shared<StubListener>();
  auto listener = make();
  stub->report(Kind::ready);
  queue.runUntilIdle();
  listener.reset();
  ASSERT_EQ(discovery.advertisements().size(), 2u);
  EXPECT_TRUE(discovery.advertisements()[1].withdrawn);
  EXPECT_EQ(stub->cancels, 1) << "releasing cancels the wrapped listener";
}

TEST_F(AdvertisedListenerTest, CancelledReportArrivesAfterTheOwnerLetGo) {
  // The host drops a superseded listener, cancels it and starts a successor
  // from its cancelled report.
  auto listener = make();
  stub->report(Kind::ready);
  queue.runUntilIdle();
  listener->cancel();
  // With the listener and then the stub let go, the queued task is what keeps the handler, and
  // through it the shared state, alive until the report has been delivered.
  listener.reset();
  stub.reset();
  queue.runUntilIdle();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), Kind::cancelled);
}

TEST_F(AdvertisedListenerTest, AdvertisementStatesReachTheHandlerOnTheListenersQueue) {
  std::vector<AdvertisementState> seen;
  auto listener = std::make_unique<AdvertisedListener>(stub, discovery, "", "_tarnwick._tcp");
  // Installed before the ready report, since the handler is captured when the advertisement
  // starts.
  listener->setAdvertisementHandler([&](const AdvertisementState& s) {
    EXPECT_TRUE(queue.isCurrent());
    seen.push_back(s);
  });
  listener->start(queue);
  stub->report(Kind::ready);
  queue.runUntilIdle();
  EXPECT_EQ(discovery.advertisements()[0].service.name, "") << "empty: the system's default name";

  const AdvertisementState collided{AdvertisementState::Kind::collision, "Mac", {}};
  const AdvertisementState renamed{AdvertisementState::Kind::established, "Mac #2", {}};
  // The first argument picks the advertisement by its index in the recorder; this test makes only
  // one.
  discovery.report(0, collided);
  discovery.report(0, renamed);
  queue.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<AdvertisementState>{collided, renamed}));

  listener->cancel();
  // Reports on the withdrawn advertisement, so seen must still hold just the two earlier states.
  discovery.report(0, AdvertisementState{AdvertisementState::Kind::failed, {}, DiscoveryError("late")});
  queue.runUntilIdle();
  EXPECT_EQ(seen.size(), 2u) << "no report after the advertisement is withdrawn";
}

// ---- Connecting to an advertised service ---------------------------------

TEST(ServiceEndpointTest, ConnectsToTheResolvedAddressOrWaitsWithTheResolutionError) {
  FakeNetworkInterfaces interfaces;
  RecordingServiceDiscovery discovery;
  SocketTransport transport(interfaces, discovery);
  // Built without a service resolver, for the second failing case below.
  SocketTransport withoutResolver(interfaces);
  ThreadQueue queue("service-endpoint-test");
  // The listener and the clients are given the same key, so a connection that does not become
  // ready points to the lookup and not to the handshake.
  const PreSharedKey key{"device-1", testing::keyOf(0x31)};
  testing::LoopbackListener listener(transport, queue, testing::tlsParameters({key}));

  const NetworkEndpoint::Service studio{"Studio Mac", "_tarnwick._tcp", "local."};
  discovery.setResolution(studio,
                          ResolvedService{"studio.local", {NetworkEndpoint::IPv4{{127, 0, 0, 1}}}, listener.port()});

  auto client = transport.makeConnection(studio, testing::tlsParameters({key}));
  testing::StateLog states;
  states.attach(*client);
  client->start(queue);
  auto server = listener.next();
  ASSERT_TRUE(server);
  server->start(queue);
  ASSERT_EQ(states.outcome()->kind, ConnectionState::Kind::ready);
  // The remote endpoint is the resolved address and port, not the service name the client was
  // given.
  EXPECT_EQ(client->remoteEndpoint()->description(), "127.0.0.1:" + std::to_string(listener.port()));
  // Checked while the studio service is the only one that has been asked for; the cases below look
  // up another name.
  EXPECT_EQ(discovery.resolved(), (std::vector<NetworkEndpoint::Service>{studio}));

  struct Case {
    Transport* transport;
    NetworkEndpoint::Service service;
    std::string text;
  };
  const Case cases[] = {
      {&transport, {"Elsewhere", "_tarnwick._tcp", "local."}, "No such service: Elsewhere"},
      {&withoutResolver, studio, "Services can't be looked up here: no DNS-SD resolver"},
  };
  // The first case asks a working resolver for a name with no resolution set. The second asks for
  // the name that connected above, but through the transport without a resolver, so only the
  // missing resolver can explain the different outcome.
  for (const auto& c : cases) {
    auto connection = c.transport->makeConnection(c.service, testing::tlsParameters({key}));
    testing::StateLog log;
    log.attach(*connection);
    connection->start(queue);
    auto outcome = log.outcome();
    ASSERT_TRUE(outcome);
    // A failed lookup leaves the connection waiting, not failed, and the error carries the reason
    // as text.
    EXPECT_EQ(outcome->kind, ConnectionState::Kind::waiting) << c.text;
    EXPECT_EQ(outcome->error, TransportError::other(c.text));
  }
  client->cancel();
  server->cancel();
}

}  // namespace
}  // namespace tarnwick
