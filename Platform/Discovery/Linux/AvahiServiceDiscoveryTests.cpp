// The Avahi backend against a real avahi-daemon on a private bus, kept on
// the loopback interface: its configuration allows only "lo", IPv4 only, no
// wide-area DNS, no reflector. After the daemon starts the test checks that
// no interface but lo joined the mDNS group, and stops at once otherwise.

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <set>
#include <sstream>

#include "Base/ThreadQueue.h"
#include "Platform/Discovery/Linux/AvahiServiceDiscovery.h"
#include "Platform/Transport/AdvertisedListener.h"
#include "Platform/Transport/Testing/LoopbackTls.h"
#include "tests/Support/PrivateDBus.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateDBus;
using testing::TemporaryFolder;
using State = AdvertisementState::Kind;

// Repeated by hand in the host-name line of the configuration below, so the two change together.
// The tests expect this plus ".local" as the resolved host name, and the bare word as the name of
// a service published without one.
constexpr const char* hostName = "tarnwick-test";
constexpr const char* type = "_tarnwick._tcp";

constexpr const char* configuration = R"([server]
host-name=tarnwick-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-resolv-conf-dns-servers=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no
[reflector]
enable-reflector=no
)";

// Interfaces that have joined the mDNS group 224.0.0.251 (IPv4) or ff02::fb.
std::set<std::string> mdnsMembers() {
  // A set, because both tables can name the same interface. A table that can't be opened ends its
  // loop at once and adds nothing.
  std::set<std::string> members;
  std::ifstream igmp("/proc/net/igmp");
  std::string line, device;
  while (std::getline(igmp, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) device = second;
    if (first == "FB0000E0") members.insert(device);
  }
  std::ifstream igmp6("/proc/net/igmp6");
  // Unlike the IPv4 table, each line here carries its own interface name, so nothing is remembered
  // between lines.
  while (std::getline(igmp6, line)) {
    std::istringstream words(line);
    std::string index, name, group;
    words >> index >> name >> group;
    if (group == "ff0200000000000000000000000000fb") members.insert(name);
  }
  return members;
}

// True when an avahi-daemon of the machine runs: its pid file is fixed, so
// ours could not start, and the test must not disturb it.
bool machineDaemonRuns() {
  std::ifstream file("/run/avahi-daemon/pid");
  pid_t pid = 0;
  // Signal 0 delivers nothing and only checks the process. The pid > 0 test comes first because
  // kill() takes zero and negative numbers as process groups. A missing file, or a leftover one
  // naming a dead process, gives false.
  return file >> pid && pid > 0 && ::kill(pid, 0) == 0;
}

// Can be started again after stop(), on the same bus and with the same configuration file. Members
// are destroyed in reverse order, so daemon_ goes before the folder and the bus it uses.
class LoopbackAvahi {
 public:
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before start() hands its path to the daemon.
  LoopbackAvahi() : folder_("LoopbackAvahi") { std::ofstream(folder_.path() + "/avahi-daemon.conf") << configuration; }

  // Empty when the daemon runs on loopback only; else why it was stopped.
  std::string start() {
    // Other programs may already have joined the group, so only newcomers count: eth0 present both
    // before and after is accepted, while eth0 present only afterwards stops the daemon.
    const auto before = mdnsMembers();
    daemon_ = ChildProcess({"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "--no-proc-title", "-f",
                            folder_.path() + "/avahi-daemon.conf"});
    if (!testing::waitUntil([&] { return bus_.hasOwner("org.freedesktop.Avahi"); }, 10s)) {
      daemon_.stop();
      return "avahi-daemon did not start";
    }
    for (const auto& member : mdnsMembers()) {
      if (member != "lo" && !before.contains(member)) {
        daemon_.stop();
        return "avahi-daemon joined mDNS on " + member;
      }
    }
    return {};
  }
  void stop() {
    daemon_.stop();
    // Waits for the bus name to be released, since a following start() would take a lingering
    // owner for the new daemon.
    testing::waitUntil([&] { return !bus_.hasOwner("org.freedesktop.Avahi"); }, 10s);
  }

 private:
  PrivateDBus bus_;  // first: the daemon and our client find it through the environment
  TemporaryFolder folder_;
  ChildProcess daemon_;
};

// Reports collected from the queue, waited for by the test thread.
template <typename T>
class Reports {
 public:
  // The lambda holds the shared storage, not this object. An advertisement can therefore go on
  // reporting after its Reports is gone, as happens once publish() returns.
  auto handler() {
    return [shared = shared_](T value) {
      std::lock_guard lock(shared->mutex);
      shared->values.push_back(std::move(value));
      shared->condition.notify_all();
    };
  }
  // Searches from the oldest report on each wake-up and removes nothing, so a report that came
  // before the call also matches. With a limit of 0s it only looks at what has already arrived.
  // None on timeout.
  template <typename Match>
  std::optional<T> waitFor(Match match, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(shared_->mutex);
    std::optional<T> found;
    shared_->condition.wait_for(lock, limit, [&] {
      for (const auto& v : shared_->values) {
        if (match(v)) {
          // Copied while the lock is held, because a later push_back may move the vector's
          // elements.
          found = v;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Needed before waiting for a second report of the same kind; otherwise waitFor() would return
  // the old one.
  void clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->values.clear();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<T> values;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

auto kindIs(State kind) {
  return [kind](const AdvertisementState& s) { return s.kind == kind; };
}

// One daemon serves the whole suite, while each test gets its own queue and discovery client.
// Names published by one test are withdrawn when its handles go.
class AvahiServiceDiscoveryTest : public ::testing::Test {
 protected:
  // Runs before the first fixture is constructed, so the private bus is in place before a
  // discovery client looks for it. A null avahi tells SetUp() to skip; a start failure is kept in
  // `failure` so that each test reports it.
  static void SetUpTestSuite() {
    if (machineDaemonRuns()) return;
    avahi = new LoopbackAvahi;
    failure = avahi->start();
  }
  static void TearDownTestSuite() {
    delete avahi;
    avahi = nullptr;
  }
  // A skip or a fatal failure here keeps the test body from running, so the tests can use avahi
  // without a null check.
  void SetUp() override {
    if (!avahi) GTEST_SKIP() << "an avahi-daemon of this machine is running";
    ASSERT_EQ(failure, "");
  }

  // One service published and established; returns its name in use.
  std::string publish(ServiceDescription service, std::unique_ptr<Advertisement>& handle) {
    Reports<AdvertisementState> reports;
    // The handle goes to the caller because the service lasts only as long as it does.
    handle = discovery->advertise(service, queue, reports.handler());
    auto established = reports.waitFor(kindIs(State::established));
    // The placeholder differs from the names the tests expect, so a timeout shows up as a failed
    // comparison.
    return established ? established->name : "(not established)";
  }

  ServiceResolution resolve(const NetworkEndpoint::Service& service) {
    Reports<ServiceResolution> reports;
    // Held until the answer is in, since dropping it would cancel the resolution.
    auto pending = discovery->resolve(service, queue, reports.handler());
    auto result = reports.waitFor([](const auto&) { return true; }, 15s);
    // A timeout becomes an ordinary DiscoveryError, so callers have just two outcomes to tell
    // apart.
    return result ? *result : ServiceResolution{DiscoveryError("test: no answer")};
  }

  static inline LoopbackAvahi* avahi = nullptr;
  static inline std::string failure;
  ThreadQueue queue{"avahi-test"};
  std::unique_ptr<AvahiServiceDiscovery> discovery = std::make_unique<AvahiServiceDiscovery>();
};

TEST_F(AvahiServiceDiscoveryTest, PublishedServiceResolvesToLoopback) {
  std::unique_ptr<Advertisement> handle;
  ASSERT_EQ(publish({"Studio Mac", type, 47811}, handle), "Studio Mac");

  auto result = resolve({"Studio Mac", type, "local"});
  const auto* found = std::get_if<ResolvedService>(&result);
  ASSERT_TRUE(found) << std::get<DiscoveryError>(result).description();
  EXPECT_EQ(found->hostName, std::string(hostName) + ".local");
  // Exactly one address, because the daemon is limited to lo and to IPv4.
  EXPECT_EQ(found->addresses, (std::vector<NetworkEndpoint::Host>{NetworkEndpoint::IPv4{{127, 0, 0, 1}}}));
  EXPECT_EQ(found->port, 47811);

  // The default domain resolves the same way.
  EXPECT_TRUE(std::holds_alternative<ResolvedService>(resolve({"Studio Mac", type, ""})));
}

TEST_F(AvahiServiceDiscoveryTest, EmptyNameIsTheHostNameAndATakenNameIsRenamed) {
  // All three handles live to the end of the test; `first` must still hold its name while `second`
  // asks for it.
  std::unique_ptr<Advertisement> first, second, unnamed;
  EXPECT_EQ(publish({"", type, 47812}, unnamed), hostName);

  ASSERT_EQ(publish({"Desk Mac", type, 47813}, first), "Desk Mac");
  Reports<AdvertisementState> reports;
  second = discovery->advertise({"Desk Mac", type, 47814}, queue, reports.handler());
  auto established = reports.waitFor(kindIs(State::established));
  ASSERT_TRUE(established);
  EXPECT_EQ(established->name, "Desk Mac #2");
  // The collision comes before the new name is established, so it is already in the list and 0s is
  // enough. It carries the lost name, not the new one.
  auto collision = reports.waitFor(kindIs(State::collision), 0s);
  ASSERT_TRUE(collision);
  EXPECT_EQ(collision->name, "Desk Mac");

  auto result = resolve({"Desk Mac #2", type, ""});
  ASSERT_TRUE(std::holds_alternative<ResolvedService>(result));
  // Port 47814 shows that the new name leads to the second service; the first one has 47813.
  EXPECT_EQ(std::get<ResolvedService>(result).port, 47814);
}

TEST_F(AvahiServiceDiscoveryTest, WithdrawnNameIsFreeAndUnknownServicesDoNotResolve) {
  std::unique_ptr<Advertisement> handle, successor;
  ASSERT_EQ(publish({"Gone Mac", type, 47815}, handle), "Gone Mac");
  handle->withdraw();
  // Published under a new port while the old handle still exists, so it is withdraw() that freed
  // the name. Were it still taken, the result would be "Gone Mac #2".
  EXPECT_EQ(publish({"Gone Mac", type, 47817}, successor), "Gone Mac") << "the withdrawn name is free again";

  auto result = resolve({"Nobody", type, ""});
  ASSERT_TRUE(std::holds_alternative<DiscoveryError>(result));
  EXPECT_TRUE(std::get<DiscoveryError>(result).description().starts_with("Couldn't find the service “Nobody”: "));
}

TEST_F(AvahiServiceDiscoveryTest, DeviceConnectsToTheAdvertisedListenerByService) {
  FakeNetworkInterfaces interfaces;
  SocketTransport transport(interfaces, *discovery);
  const PreSharedKey key{"device-1", testing::keyOf(0x41)};
  // Port 0 lets the system choose, so the client can learn the port only by resolving the service.
  auto inner = transport.makeListener(testing::tlsParameters({key}), 0, NetworkEndpoint::IPv4{{127, 0, 0, 1}});
  AdvertisedListener listener(inner, *discovery, "Office Mac", type);
  Reports<AdvertisementState> advertised;
  listener.setAdvertisementHandler(advertised.handler());
  Reports<std::shared_ptr<Connection>> accepted;
  listener.setNewConnectionHandler(accepted.handler());
  listener.start(queue);
  ASSERT_TRUE(advertised.waitFor(kindIs(State::established)));

  auto client =
      transport.makeConnection(NetworkEndpoint::Service{"Office Mac", type, "local."}, testing::tlsParameters({key}));
  testing::StateLog states;
  states.attach(*client);
  client->start(queue);
  // The server's connection exists only once the client has reached the listener, hence the client
  // is started first.
  auto server = accepted.waitFor([](const auto&) { return true; });
  ASSERT_TRUE(server);
  (*server)->start(queue);
  auto outcome = states.outcome(15s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ConnectionState::Kind::ready) << (outcome->error ? outcome->error->description() : "");
  // The remote endpoint is the resolved address and port, no longer the service name the client
  // was made with.
  EXPECT_EQ(client->remoteEndpoint()->description(), "127.0.0.1:" + std::to_string(listener.port()));
  client->forceCancel();
  (*server)->forceCancel();
  listener.cancel();
}

// Last: the daemon goes away and comes back.
TEST_F(AvahiServiceDiscoveryTest, AdvertisementWaitsForTheDaemonAndComesBackWithIt) {
  // Stops the daemon shared by the suite, which is why the other tests are defined before this
  // one.
  Reports<AdvertisementState> reports;
  auto handle = discovery->advertise({"Lab Mac", type, 47816}, queue, reports.handler());
  ASSERT_TRUE(reports.waitFor(kindIs(State::established)));

  avahi->stop();
  auto waiting = reports.waitFor(kindIs(State::waiting));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->error, DiscoveryError("The service discovery daemon (avahi-daemon) isn't running"));
  auto result = resolve({"Lab Mac", type, ""});
  EXPECT_TRUE(std::holds_alternative<DiscoveryError>(result));

  // Cleared after `waiting` was seen and before the daemon starts, so the next `established` can
  // only belong to the new registration and none of its reports is lost.
  reports.clear();
  ASSERT_EQ(avahi->start(), "");
  auto again = reports.waitFor(kindIs(State::established));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "Lab Mac");
  // Same discovery object and same handle as before the stop: both recover without being made
  // again.
  EXPECT_TRUE(std::holds_alternative<ResolvedService>(resolve({"Lab Mac", type, ""})));
}

}  // namespace
}  // namespace tarnwick
