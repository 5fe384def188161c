// A host connection on its own: display-mode values, and how every ending
// releases the tasks waiting for it.

#include <gtest/gtest.h>

#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "TarnwickHost/Control/HostConnection.h"
#include "TarnwickHost/Testing/FakeServices.h"
#include "TarnwickHost/Testing/LogCapture.h"

namespace tarnwick {
namespace {

// Checks that display-mode strings are matched exactly, case included, and that a connection whose
// peer closes during the handshake still finishes and frees its waiters. The fixture runs
// everything on a manual queue over a fake connection pair, so nothing moves until runUntilIdle()
// is called and each stage can be checked in between. Its members are shared by the connection
// under test and must outlive the tasks on that queue.
TEST(HostConnectionDisplayMode, AcceptsExactlyTheTwoRawValues) {
  using Mode = HostConnection::DisplayMode;
  const std::pair<const char*, std::optional<Mode>> cases[] = {
      {"mirror", Mode::mirror}, {"extend", Mode::extend}, {"Mirror", std::nullopt}, {"", std::nullopt}};
  for (const auto& [raw, mode] : cases) EXPECT_EQ(HostConnection::displayMode(raw), mode) << raw;
  EXPECT_EQ(HostConnection::rawValue(Mode::extend), "extend");
}

class HostConnectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<SerialQueue> shared() {
    // The deleter does nothing because the queue is a member of the fixture; the pointer merely
    // satisfies an interface that wants shared ownership.
    return std::shared_ptr<SerialQueue>(&queue, [](SerialQueue*) {});
  }

  testing::LogCapture logs;
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  testing::FakeDisplayKeeper keeper;
  ManualQueue queue{"main"};  // ends first, with the tasks that use the above
};

TEST_F(HostConnectionTest, APeerClosingBeforeItsFirstMessageEndsTheHandshakeAndReleasesEveryWaiter) {
  auto [hostEnd, deviceEnd] = FakeConnection::makePair();
  auto connection = std::make_shared<HostConnection>(MessageChannel::make(hostEnd, settings, interfaces, shared()),
                                                     HostConnection::Credentials{}, keeper, "/nonexistent");
  std::vector<int> resumed;
  // Captures nothing and takes all it needs as parameters, which are copied into the coroutine
  // frame and stay valid across the suspension.
  const auto waiter = [](std::shared_ptr<HostConnection> c, std::vector<int>* order, int n) -> asio::awaitable<void> {
    co_await c->waitUntilFinished();
    order->push_back(n);
  };
  for (int n = 1; n <= 3; ++n) spawn(queue, waiter(connection, &resumed, n));
  HostConnection::Hooks hooks;
  int events = 0;
  hooks.event = [&](HostConnection::Event) { ++events; };
  spawn(queue, connection->run(hooks));
  queue.runUntilIdle();
  // The peer has sent nothing and not closed, so the handshake must still be waiting.
  EXPECT_FALSE(connection->isFinished());

  deviceEnd->cancel();
  queue.runUntilIdle();
  EXPECT_TRUE(connection->isFinished());
  // Waiters resume in the order they began to wait.
  EXPECT_EQ(resumed, (std::vector<int>{1, 2, 3}));
  // No session had begun, so the event hook must stay silent, even about the end.
  EXPECT_EQ(events, 0);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"Handshake with 127.0.0.1:50001 failed: The connection was closed"});

  // Waiting on a finished connection returns at once.
  spawn(queue, waiter(connection, &resumed, 4));
  queue.runUntilIdle();
  EXPECT_EQ(resumed.back(), 4);
}

}  // namespace
}  // namespace tarnwick
