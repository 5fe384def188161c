// The channel over real TLS on loopback: two channels talking, and a raw
// OpenSSL peer that writes the framing edge cases byte by byte.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "Base/Error.h"
#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Testing/LoopbackTls.h"
#include "Platform/Transport/Testing/RawTlsPeer.h"
#include "RemoteCore/HostProtocol.h"
#include "RemoteCore/HostProtocolError.h"
#include "RemoteCore/MessageChannel.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::keyOf;
using testing::LoopbackListener;
using testing::tlsParameters;

// spawn() needs a default-constructible result; HostMessage is not.
asio::awaitable<std::optional<HostMessage>> receiveOne(std::shared_ptr<MessageChannel> channel) {
  // Holds the channel by value, so a receive that outlasts its caller still has a live channel.
  co_return co_await channel->receive();
}

// Runs `flow` on `queue` and waits for it from the test's thread.
template <typename T>
T runOn(SerialQueue& queue, asio::awaitable<T> flow, std::chrono::seconds limit = 20s) {
  // The flow runs on the queue's own thread while this one polls. Calling runOn() from that same
  // queue would block the thread the flow needs.
  auto task = spawn(queue, std::move(flow));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!task.isDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  if (!task.isDone()) {
    // Asks the stuck flow to stop before the exception leaves, since it may refer to objects of
    // the test that are about to be destroyed.
    task.cancel();
    throw std::runtime_error("test: flow did not finish");
  }
  return task.result();
}

// Both ends live in one process and share the settings, interfaces and pre-shared key. Flows run
// on `tasks`, while the channels made here without a queue run their callbacks on threads of their
// own.
class ChannelTlsTest : public ::testing::Test {
 protected:
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  SocketTransport transport{interfaces};
  ThreadQueue tasks{"channel-test"};
  const PreSharedKey device{"device-1", keyOf(0x42)};

  std::shared_ptr<MessageChannel> channelTo(std::uint16_t port) {
    return MessageChannel::make(
        transport.makeConnection(NetworkEndpoint::host("127.0.0.1", port), tlsParameters({device})), settings,
        interfaces);
  }
};

TEST_F(ChannelTlsTest, ThreadsSendingAtOnceArriveIntactInOrderAndPendingBytesReturnToZero) {
  LoopbackListener listener(transport, tasks, tlsParameters({device}));
  auto client = channelTo(listener.port());
  // Both starts must be in progress together: the listener has no connection to hand out until the
  // client dials, and neither handshake can finish without the other side.
  auto clientStart = std::async(std::launch::async, [&] { runOn(tasks, client->start()); });
  auto server = MessageChannel::make(listener.next(), settings, interfaces);
  runOn(tasks, server->start());
  clientStart.get();

  auto clientSecret = client->exportedSecret("tarnwick-tls-proof-1");
  ASSERT_TRUE(clientSecret);
  // Both ends derive the secret from the same session and label, so equal values show that they
  // share one TLS session.
  EXPECT_EQ(clientSecret, server->exportedSecret("tarnwick-tls-proof-1"));

  constexpr int threads = 4, perThread = 100;
  std::atomic<std::int64_t> peak{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        // The thread goes in the upper 32 bits and the index in the lower: thread 2, message 5
        // gives 0x2'0000'0005.
        const std::uint64_t tag = (std::uint64_t(t) << 32) | std::uint32_t(i);
        // Indexes 0, 4, 8 and so on send a large two-part frame and the rest a small ping, so
        // other threads have many chances to cut in between a head and its payload.
        if (i % 4 == 0) {
          VideoPacket packet;
          // The field has 32 bits, so the thread takes the top 8 and the index the lower 24:
          // thread 2, message 4 gives 0x0200'0004. Indexes below 100 cannot spill into the
          // thread's part.
          packet.hostLatencyMicroseconds = static_cast<std::uint32_t>(tag & 0xFFFF'FFFF) | (std::uint32_t(t) << 24);
          packet.data = ByteBuffer(std::vector<std::uint8_t>(150'000, static_cast<std::uint8_t>(i)));
          const auto before = client->pendingBytes();
          client->send(HostMessage::Video{packet});
          peak = std::max<std::int64_t>(peak, client->pendingBytes() - before);
        } else {
          client->send(HostMessage::Ping{tag, 0});
        }
      }
    });
  }
  std::vector<int> next(threads, 0);
  for (int m = 0; m < threads * perThread; ++m) {
    HostMessage message = *runOn(tasks, receiveOne(server));
    int t, i;
    if (const auto* ping = message.as<HostMessage::Ping>()) {
      t = static_cast<int>(ping->clientTime >> 32);
      i = static_cast<int>(ping->clientTime & 0xFFFF'FFFF);
    } else {
      const auto* video = message.as<HostMessage::Video>();
      ASSERT_TRUE(video);
      t = static_cast<int>(video->packet.hostLatencyMicroseconds >> 24);
      i = static_cast<int>(video->packet.hostLatencyMicroseconds & 0xFFFFFF);
      ASSERT_EQ(video->packet.data.size(), 150'000u);
      // Checking the last byte as well as the size shows that the payload belongs to this head up
      // to its end.
      ASSERT_EQ(video->packet.data[149'999], static_cast<std::uint8_t>(i));
    }
    // Messages of different threads may mix freely, but those of one thread must arrive in sending
    // order without gaps or repeats.
    ASSERT_EQ(i, next[t]++) << "thread " << t;
  }
  for (auto& s : senders) s.join();
  EXPECT_GE(peak.load(), 150'000);
  // Receiving a message does not mean the sender's completion has run yet, so the count gets up to
  // about 5 seconds to reach zero.
  for (int spin = 0; spin < 1000 && client->pendingBytes() != 0; ++spin) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(client->pendingBytes(), 0);

  // The server cancels its connection after this message. The client must still read the goodbye
  // first and see the closed connection on the receive after it.
  runOn(tasks, server->sendFinal(HostMessage::Goodbye{"done"}));
  EXPECT_EQ(*runOn(tasks, receiveOne(client)), HostMessage(HostMessage::Goodbye{"done"}));
  try {
    *runOn(tasks, receiveOne(client));
    ADD_FAILURE() << "received after the goodbye";
  } catch (const Failure<ChannelError>& failure) {
    EXPECT_EQ(failure.value(), ChannelError::closed());
  }
}

TEST_F(ChannelTlsTest, WrongKeyFailsTheStartWithAuthenticationFailed) {
  // The identity matches the client's and just the key differs, so the key itself is what makes
  // the handshake fail.
  LoopbackListener listener(transport, tasks, tlsParameters({{"device-1", keyOf(0x01)}}));
  auto client = channelTo(listener.port());
  auto clientStart = std::async(std::launch::async, [&]() -> std::optional<ChannelError> {
    try {
      runOn(tasks, client->start());
      return std::nullopt;
    } catch (const Failure<ChannelError>& failure) {
      return failure.value();
    }
  });
  auto serverConnection = listener.next();
  ASSERT_TRUE(serverConnection);
  // The server side needs no channel, but its connection must be started, or the client would get
  // no answer and run into the time-out instead.
  serverConnection->start(tasks);
  EXPECT_EQ(clientStart.get(), ChannelError::authenticationFailed());
}

// The raw peer speaks TLS but writes whatever frames a test gives it.
class ChannelFramingTest : public ChannelTlsTest {
 protected:
  // Uses the same identity and key as `device`, because the start in SetUp() must succeed before
  // framing can be tested.
  testing::RawTlsPeer peer{"device-1", std::vector<std::uint8_t>(32, 0x42)};
  std::shared_ptr<MessageChannel> channel;

  void SetUp() override {
    // accept() blocks until the channel connects, so it runs on another thread while the start
    // below does its half of the handshake.
    auto accepted = std::async(std::launch::async, [&] { return peer.accept(); });
    channel = channelTo(peer.port());
    runOn(tasks, channel->start());
    ASSERT_TRUE(accepted.get());
  }
  // What receive() threw: a channel or protocol error's description.
  std::string receiveFailure() {
    // The prefix records which error type was thrown, so a test cannot pass on the right text from
    // the wrong layer.
    try {
      *runOn(tasks, receiveOne(channel));
      return "received a message";
    } catch (const Failure<ChannelError>& f) {
      return "channel: " + f.value().description();
    } catch (const Failure<HostProtocolError>& f) {
      return "protocol: " + f.value().description();
    }
  }
  // Writes the length with its highest byte first: 33'554'433 becomes 2, 0, 0, 1.
  static std::vector<std::uint8_t> length(std::uint32_t l) {
    return {std::uint8_t(l >> 24), std::uint8_t(l >> 16), std::uint8_t(l >> 8), std::uint8_t(l)};
  }
};

TEST_F(ChannelFramingTest, LengthZeroIsTooLarge) {
  // Even the smallest frame has a kind byte, so a length of zero is invalid and is reported
  // through the same error as an excessive one.
  peer.write(length(0));
  EXPECT_EQ(receiveFailure(), "protocol: " + HostProtocolError::messageTooLarge(0).description());
}

TEST_F(ChannelFramingTest, LengthAboveTheMaximumIsTooLarge) {
  // One more than the 33'554'432 allowed. No body follows, so receive() must reject the length by
  // itself instead of waiting for data.
  peer.write(length(33'554'433));
  EXPECT_EQ(receiveFailure(), "protocol: " + HostProtocolError::messageTooLarge(33'554'433).description());
}

TEST_F(ChannelFramingTest, MaximumSizeUnknownFrameIsReadInFullAndSkipped) {
  std::vector<std::uint8_t> frame = length(33'554'432);
  frame.push_back(0x3F);
  // The kind byte is part of the counted length, so 33'554'431 filler bytes follow it. Reading one
  // byte too few or too many would garble the notice behind this frame.
  frame.resize(4 + 33'554'432, 0xAB);
  const auto valid = HostMessage(HostMessage::Notice{"after"}).framedData();
  // The write may block until the channel reads, so it must not run on the thread that goes on to
  // receive.
  auto writer = std::async(std::launch::async, [&] {
    peer.write(frame);
    peer.write(valid.span());
  });
  EXPECT_EQ(*runOn(tasks, receiveOne(channel)), HostMessage(HostMessage::Notice{"after"}));
  writer.get();
}

TEST_F(ChannelFramingTest, CloseAfterTwoLengthBytesIsClosed) {
  // Half a length field leaves receive() in the middle of a read, and the lost connection must
  // still come out as closed.
  peer.write(std::vector<std::uint8_t>{0, 0});
  peer.closeWithoutNotify();
  EXPECT_EQ(receiveFailure(), "channel: The connection was closed");
}

TEST_F(ChannelFramingTest, ResetIsClosed) {
  peer.reset();
  EXPECT_EQ(receiveFailure(), "channel: The connection was closed");
}

TEST_F(ChannelFramingTest, UndecryptableRecordIsAnAuthenticationFailure) {
  peer.writeRaw(std::vector<std::uint8_t>{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28});
  EXPECT_EQ(receiveFailure(), "channel: " + ChannelError::authenticationText());
}

}  // namespace
}  // namespace tarnwick
