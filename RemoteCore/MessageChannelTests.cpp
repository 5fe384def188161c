// The channel over a scripted connection on a manual queue: the start
// table in virtual time, sends and pending bytes, the final send, framing.

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "Base/Error.h"
#include "Base/ManualQueue.h"
#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Fake/FakeConnection.h"
#include "RemoteCore/HostProtocol.h"
#include "RemoteCore/HostProtocolError.h"
#include "RemoteCore/MessageChannel.h"

namespace tarnwick {
namespace {

using Kind = ConnectionState::Kind;

// spawn() needs a default-constructible result; HostMessage is not.
asio::awaitable<std::optional<HostMessage>> receiveOne(std::shared_ptr<MessageChannel> channel) {
  // Converts the HostMessage to an optional on return. The channel pointer is taken by value, so
  // the coroutine frame keeps the channel alive while the receive is suspended, and a failure
  // passes through to the task's result().
  co_return co_await channel->receive();
}

// A transport whose batch only groups the sends and takes no lock, so only
// the channel's sendLock keeps other messages out of a batch. It can pause
// the sending thread right after one send, until a final message arrives
// or a limit passes.
class PausingConnection final : public Connection {
 public:
  // Records the sends and scripts the states. Tests set it up and read sent() through this member,
  // because the wrapper keeps no log of its own.
  std::shared_ptr<FakeConnection> inner = std::make_shared<FakeConnection>();

  // Arms a single pause. send() clears the flag as it takes it, so with a video message the head
  // pauses and the payload goes straight through.
  void pauseAfterNextSend() {
    std::lock_guard hold(mutex_);
    pauseNext_ = true;
  }
  // The predicate also covers a pause that began before this call. paused_ is not reset
  // afterwards, so one connection serves one pause.
  void waitUntilPaused() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return paused_; });
  }
  // Returns false when the limit passes without a final message, so the test fails instead of
  // hanging.
  bool waitForFinal(Duration limit) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, limit, [&] { return finalSent_; });
  }

  void setStateHandler(StateHandler handler) override { inner->setStateHandler(std::move(handler)); }
  void start(SerialQueue& queue) override { inner->start(queue); }
  ConnectionState state() const override { return inner->state(); }
  void send(ByteBuffer content, SendContext context, SendCompletion completion) override {
    // Forwarded before mutex_ is taken, so once waitUntilPaused() returns, the paused send is
    // already in the inner connection's log.
    inner->send(std::move(content), context, std::move(completion));
    std::unique_lock hold(mutex_);
    if (context == SendContext::finalMessage) finalSent_ = true;
    if (std::exchange(pauseNext_, false)) {
      paused_ = true;
      changed_.notify_all();
      // Waiting releases mutex_, so a final send from another thread could get in here and end the
      // pause early. The paused sender still holds the channel's sendLock, though, so a correctly
      // locked final message cannot arrive. The 200 ms limit then lets the payload go out; without
      // it the two threads would wait for each other forever.
      changed_.wait_for(hold, std::chrono::milliseconds(200), [&] { return finalSent_; });
    }
    changed_.notify_all();
  }
  // Runs the sends in place without a lock or a group number. A lock here would hide a missing
  // sendLock in the channel.
  void batch(UniqueFunction<void()> sends) override { sends(); }
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override {
    inner->receive(minimum, maximum, std::move(completion));
  }
  void cancel() override { inner->cancel(); }
  void forceCancel() override { inner->forceCancel(); }
  std::optional<std::uint16_t> negotiatedCipherSuite() const override { return inner->negotiatedCipherSuite(); }
  std::optional<std::vector<std::uint8_t>> exportKeyingMaterial(std::string_view label,
                                                                std::size_t length) const override {
    return inner->exportKeyingMaterial(label, length);
  }
  std::optional<NetworkEndpoint> remoteEndpoint() const override { return inner->remoteEndpoint(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pauseNext_ = false, paused_ = false, finalSent_ = false;  // guarded by mutex_
};

// Flows and connection callbacks share one manual queue, so nothing runs until a test drives it
// and the 12-second limit passes in virtual time.
class MessageChannelTest : public ::testing::Test {
 protected:
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>("RemoteCore.MessageChannel");
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
  // Declared last because it uses the four members above. The channel keeps references to settings
  // and interfaces, and members are destroyed in reverse order, so its pointer is released before
  // they go.
  std::shared_ptr<MessageChannel> channel = MessageChannel::make(connection, settings, interfaces, queue);

  // The defaults pass both checks made on ready, the suite and the network policy, so a test
  // changes just the value it wants to see rejected.
  MessageChannelTest() {
    connection->setTls(0xCCAC);
    connection->setRemoteEndpoint(NetworkEndpoint::host("127.0.0.1", 50000));
  }

  // The start's outcome: nothing when it succeeded, else its error.
  std::optional<ChannelError> startOutcome(Duration wait = {}) {
    auto task = spawn(*queue, channel->start());
    queue->runUntilIdle();
    // Zero by default, so an outcome must then come from the scripted states alone and not from
    // the time-out.
    queue->advance(wait);
    EXPECT_TRUE(task.isDone());
    try {
      // Rethrows what the coroutine threw. Failures of other types are not caught below and fail
      // the test.
      task.result();
      return std::nullopt;
    } catch (const Failure<ChannelError>& failure) {
      return failure.value();
    }
  }

  // An empty optional means success. ASSERT leaves just this helper, so the calling test continues
  // even after a failed start.
  void startReady() { ASSERT_FALSE(startOutcome()); }

  // Drives a flow to its end without moving the clock. Whatever the flow waits for must therefore
  // be delivered beforehand or already be queued; otherwise isDone() is false here.
  template <typename T>
  T run(asio::awaitable<T> flow) {
    auto task = spawn(*queue, std::move(flow));
    queue->runUntilIdle();
    EXPECT_TRUE(task.isDone());
    return task.result();
  }
};

TEST_F(MessageChannelTest, StuckPreparingFailsAfterTwelveSecondsAsNotAnswering) {
  connection->setStartStates({ConnectionState::preparing()});
  auto task = spawn(*queue, channel->start());
  queue->runUntilIdle();
  // One millisecond short of startTimeout: 11'999 ms leaves the start pending, and the next 1 ms
  // reaches exactly 12'000 and fires the time-out.
  queue->advance(std::chrono::milliseconds(11'999));
  EXPECT_FALSE(task.isDone());
  queue->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(task.isDone());
  try {
    task.result();
    FAIL() << "start succeeded";
  } catch (const Failure<ChannelError>& failure) {
    EXPECT_EQ(failure.value(), ChannelError::failed(ChannelError::notAnsweringText()));
    EXPECT_TRUE(failure.value().isUnreachable());
  }
  // The time-out must also give up the connection, or it would go on preparing after the caller
  // was told it failed.
  EXPECT_EQ(connection->cancelCount(), 1);
}

TEST_F(MessageChannelTest, StartTable) {
  struct Case {
    const char* name;
    std::vector<ConnectionState> states;
    // Nothing stands for a connection without TLS, which start() must reject just like a wrong
    // suite.
    std::optional<std::uint16_t> suite;
    std::optional<NetworkEndpoint> endpoint;
    std::optional<ChannelError> expected;
    // Cancel calls expected in total, counted after the time-out has also had its chance to run.
    int cancels;
  };
  const auto local = NetworkEndpoint::host("127.0.0.1", 50000);
  const auto faraway = NetworkEndpoint::host("203.0.113.7", 50000);
  const std::vector<ConnectionState> ready{ConnectionState::preparing(), ConnectionState::ready()};
  auto failedWith = [](TransportError e) {
    return std::vector{ConnectionState::preparing(), ConnectionState::failed(e)};
  };
  const ChannelError notAnswering = ChannelError::failed(ChannelError::notAnsweringText());
  // The rows pass no virtual time before the outcome is read, so a refused connection reported as
  // waiting must end the start at once instead of using up the 12 seconds. Failed starts cancel
  // the connection once; the cancelled row expects 0 because that connection has already ended.
  const std::vector<Case> cases = {
      {"ready", ready, 0xCCAC, local, std::nullopt, 0},
      {"waiting, refused",
       {ConnectionState::waiting(TransportError::posix(ECONNREFUSED))},
       0xCCAC,
       local,
       ChannelError::failed(ChannelError::notAcceptingText()),
       1},
      {"failed, reset", failedWith(TransportError::posix(ECONNRESET)), 0xCCAC, local,
       ChannelError::failed(ChannelError::refusedText()), 1},
      {"failed, timed out", failedWith(TransportError::posix(ETIMEDOUT)), 0xCCAC, local, notAnswering, 1},
      {"failed, host down", failedWith(TransportError::posix(EHOSTDOWN)), 0xCCAC, local, notAnswering, 1},
      {"failed, unreachable", failedWith(TransportError::posix(EHOSTUNREACH)), 0xCCAC, local, notAnswering, 1},
      {"failed, other POSIX", failedWith(TransportError::posix(ENETDOWN, "Network is down")), 0xCCAC, local,
       ChannelError::failed("Network is down"), 1},
      {"failed, TLS", failedWith(TransportError::tls("alert")), 0xCCAC, local, ChannelError::authenticationFailed(), 1},
      {"failed, other", failedWith(TransportError::other("no such host")), 0xCCAC, local,
       ChannelError::failed("no such host"), 1},
      {"wrong suite", ready, 0xC02F, local, ChannelError::failed(ChannelError::forwardSecrecyText()), 1},
      {"no TLS", ready, std::nullopt, local, ChannelError::failed(ChannelError::forwardSecrecyText()), 1},
      {"blocked endpoint", ready, 0xCCAC, faraway,
       ChannelError::failed("Blocked: 203.0.113.7:50000 isn't on your local network"), 1},
      {"no endpoint", ready, 0xCCAC, std::nullopt,
       ChannelError::failed("Blocked: the other device isn't on your local network"), 1},
      {"cancelled",
       {ConnectionState::preparing(), ConnectionState::cancelled()},
       0xCCAC,
       local,
       ChannelError::closed(),
       0},
      // Only the first report decides; a later failure still cancels.
      {"ready then failed",
       {ConnectionState::ready(), ConnectionState::failed(TransportError::posix(ECONNRESET))},
       0xCCAC,
       local,
       std::nullopt,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // start() may be called once per channel, so each row gets its own connection and channel. The
    // queue is shared, and startOutcome() reads the replaced member.
    connection = std::make_shared<FakeConnection>();
    connection->setStartStates(c.states);
    connection->setTls(c.suite);
    connection->setRemoteEndpoint(c.endpoint);
    channel = MessageChannel::make(connection, settings, interfaces, queue);
    EXPECT_EQ(startOutcome(), c.expected);
    // The time-out fires later and finds the outcome decided.
    queue->advance(std::chrono::seconds(13));
    // For the ready row this shows that a late time-out leaves a started channel alone, and for
    // the failed rows that it does not cancel a second time.
    EXPECT_EQ(connection->cancelCount(), c.cancels);
  }
}

TEST_F(MessageChannelTest, ErrorsDescribeThemselvesAndTellUnreachable) {
  EXPECT_EQ(ChannelError::closed().description(), "The connection was closed");
  EXPECT_EQ(ChannelError::authenticationFailed().description(),
            "Couldn't authenticate: wrong pairing code, or this device isn't paired with that Mac");
  EXPECT_EQ(ChannelError::failed("x").description(), "x");
  // The same kind of error can be unreachable or not depending on its text, so the wording
  // functions are part of the behaviour and not just display.
  EXPECT_TRUE(ChannelError::failed(ChannelError::notAcceptingText()).isUnreachable());
  EXPECT_NE(ChannelError::notAcceptingText().find("Tarnwick Host isn't accepting connections"), std::string::npos);
  EXPECT_FALSE(ChannelError::closed().isUnreachable());
  EXPECT_FALSE(ChannelError::authenticationFailed().isUnreachable());
  // Equality includes the text. The start table depends on this to tell its failed rows apart.
  EXPECT_NE(ChannelError::failed("a"), ChannelError::failed("b"));
}

TEST_F(MessageChannelTest, SendCountsHeadAndPayloadUntilTheTransportReportsThemProcessed) {
  startReady();
  // Keeps the completions back, so the bytes stay pending long enough to be checked.
  connection->holdCompletions(true);
  VideoPacket packet;
  packet.data = ByteBuffer(std::vector<std::uint8_t>(100'000, 7));
  const HostMessage video = HostMessage::Video{packet};
  const auto frame = video.frame();
  channel->send(video);
  // Both parts are counted as soon as send() returns, before the transport has processed anything.
  EXPECT_EQ(channel->pendingBytes(), static_cast<std::int64_t>(frame.head.size()) + 100'000);
  ASSERT_EQ(connection->sent().size(), 2u);
  EXPECT_EQ(connection->sent()[0].batch, connection->sent()[1].batch);
  // Equal numbers would also match if both were 0, so this check is needed to show that head and
  // payload went out inside a real batch.
  EXPECT_NE(connection->sent()[0].batch, 0);
  // The payload is handed over without copying, which matters for large video frames.
  EXPECT_TRUE(connection->sent()[1].content.sharesStorageWith(packet.data));
  channel->send(HostMessage::RequestKeyframe{});
  // A frame without fields takes 5 bytes: 4 for the length and 1 for the kind.
  EXPECT_EQ(channel->pendingBytes(), static_cast<std::int64_t>(frame.head.size()) + 100'000 + 5);
  connection->releaseCompletions(TransportError::posix(ECANCELED));  // errors count the same
  // The completions run on the channel's queue, so the count does not drop until the queue is
  // driven.
  queue->runUntilIdle();
  EXPECT_EQ(channel->pendingBytes(), 0);
}

TEST_F(MessageChannelTest, SendCompletionHandlerRunsOncePerProcessedMessageAfterTheCountDropped) {
  startReady();
  connection->holdCompletions(true);
  std::vector<std::int64_t> seen;  // pendingBytes as the handler reads it
  // Reading pendingBytes() takes the channel's lock_, so this handler would deadlock if the
  // channel called it while holding that lock.
  channel->setSendCompletionHandler([&] { seen.push_back(channel->pendingBytes()); });
  channel->send(HostMessage::RequestKeyframe{});
  channel->send(HostMessage::RequestKeyframe{});
  EXPECT_TRUE(seen.empty());
  connection->releaseCompletions();
  queue->runUntilIdle();
  // Two 5-byte frames make 10 pending bytes. The first completion leaves 5 and the second 0, so
  // the handler sees the count after each drop and not before it.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{5, 0}));
  // Passing null removes the handler, and the third message below must not add an entry.
  channel->setSendCompletionHandler(nullptr);
  channel->send(HostMessage::RequestKeyframe{});
  connection->releaseCompletions();
  queue->runUntilIdle();
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(MessageChannelTest, OversizedMessageIsDroppedAndCounted) {
  startReady();
  VideoPacket packet;
  // The payload alone already has the maximum size, so the kind byte and the packet's own fields
  // push the frame over it.
  packet.data = ByteBuffer(std::vector<std::uint8_t>(HostProtocol::maxMessageSize, 1));
  channel->send(HostMessage::Video{packet});
  EXPECT_EQ(channel->droppedMessageCount(), 1u);
  EXPECT_TRUE(connection->sent().empty());
  // A dropped message gets no completion. Had it been counted, its bytes would stay pending and
  // block senders waiting for room.
  EXPECT_EQ(channel->pendingBytes(), 0);
}

TEST_F(MessageChannelTest, SendFinalSendsOneBufferWaitsForItThenCancels) {
  startReady();
  connection->holdCompletions(true);
  const HostMessage goodbye = HostMessage::Goodbye{"bye"};
  auto task = spawn(*queue, channel->sendFinal(goodbye));
  queue->runUntilIdle();
  EXPECT_FALSE(task.isDone());
  ASSERT_EQ(connection->sent().size(), 1u);
  EXPECT_EQ(connection->sent()[0].context, SendContext::finalMessage);
  EXPECT_EQ(connection->sent()[0].content, goodbye.framedData());
  // The final message is not part of the pending count, although its completion is still held back
  // here.
  EXPECT_EQ(channel->pendingBytes(), 0);
  // Cancelling before the transport has processed the message could lose it, so the cancel must
  // wait for the completion released below.
  EXPECT_EQ(connection->cancelCount(), 0);
  connection->releaseCompletions();
  queue->runUntilIdle();
  EXPECT_TRUE(task.isDone());
  EXPECT_EQ(connection->cancelCount(), 1);
}

// The final message is handed over under sendLock too: while another
// thread is between a message's head and payload, it waits.
TEST_F(MessageChannelTest, FinalMessageNeverFallsBetweenAnotherMessagesHeadAndPayload) {
  auto pausing = std::make_shared<PausingConnection>();
  pausing->inner->setTls(0xCCAC);
  pausing->inner->setRemoteEndpoint(NetworkEndpoint::host("127.0.0.1", 50000));
  channel = MessageChannel::make(pausing, settings, interfaces, queue);
  startReady();
  VideoPacket packet;
  packet.data = ByteBuffer(std::vector<std::uint8_t>(1'000, 7));
  pausing->pauseAfterNextSend();
  // Needs its own thread, because send() blocks inside the paused transport while it holds
  // sendLock.
  std::thread sender([&] { channel->send(HostMessage::Video{packet}); });
  pausing->waitUntilPaused();  // the head is out, the payload not yet
  // A separate thread queue lets sendFinal() run into sendLock while the test thread goes on to
  // join the sender.
  ThreadQueue finalQueue("final-test");
  auto final = spawn(finalQueue, channel->sendFinal(HostMessage::Goodbye{"bye"}));
  sender.join();
  ASSERT_TRUE(pausing->waitForFinal(std::chrono::seconds(10)));
  const auto sent = pausing->inner->sent();
  // Head, payload and final message. Without the lock, the final message would take index 1 during
  // the pause.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].content, packet.data);
  EXPECT_EQ(sent[2].context, SendContext::finalMessage);
  // The channel still uses the manual queue, which runs nothing by itself, so the loop drives it
  // until the completion has reached the waiting flow. The limit is 1000 rounds of 5 ms, about 5
  // seconds.
  for (int i = 0; i < 1000 && !final.isDone(); ++i) {
    queue->runUntilIdle();  // the final send's completion
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(final.isDone());
}

// Frames go through the fake as the peer would write them.
TEST_F(MessageChannelTest, ReceiveSkipsUnknownKindsAndChecksLengths) {
  startReady();
  auto bytes = [](std::vector<std::uint8_t> b) { return ByteBuffer(std::move(b)); };
  // The length 2 counts the kind byte and the one body byte, but not the 4 length bytes
  // themselves.
  connection->deliver(bytes({0, 0, 0, 2, 0x3F, 9}));  // unknown kind 0x3F
  connection->deliver(HostMessage(HostMessage::Ping{7, 0}).framedData());
  // A single receive() call must step over the unknown frame and return the ping behind it. This
  // works only if the skipped frame is consumed to its exact end.
  EXPECT_EQ(*run(receiveOne(channel)), HostMessage(HostMessage::Ping{7, 0}));

  // The length is valid and the kind is known, so the error comes from decoding the body and is a
  // HostProtocolError, not a ChannelError.
  connection->deliver(bytes({0, 0, 0, 1, 0x02}));  // pointer without its fields
  try {
    *run(receiveOne(channel));
    FAIL();
  } catch (const Failure<HostProtocolError>& failure) {
    EXPECT_EQ(failure.value(), HostProtocolError::truncated());
  }
}

TEST_F(MessageChannelTest, ReceiveErrorsMapToChannelErrors) {
  struct Case {
    const char* name;
    std::function<void(FakeConnection&)> act;
    ChannelError expected;
  };
  // A stream that ends inside a frame counts as closed, not as a truncated message. A TLS error
  // after the start keeps the authentication text but arrives as a failed error, unlike the
  // authenticationFailed of the start table.
  const std::vector<Case> cases = {
      {"reset", [](FakeConnection& c) { c.deliverError(TransportError::posix(ECONNRESET)); }, ChannelError::closed()},
      {"end after two length bytes",
       [](FakeConnection& c) {
         c.deliver(ByteBuffer(std::vector<std::uint8_t>{0, 0}));
         c.deliverEnd();
       },
       ChannelError::closed()},
      {"TLS error", [](FakeConnection& c) { c.deliverError(TransportError::tls("bad record mac")); },
       ChannelError::failed(ChannelError::authenticationText())},
      {"timed out", [](FakeConnection& c) { c.deliverError(TransportError::posix(ETIMEDOUT)); },
       ChannelError::failed(ChannelError::notAnsweringText())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection = std::make_shared<FakeConnection>();
    connection->setTls(0xCCAC);
    connection->setRemoteEndpoint(NetworkEndpoint::host("127.0.0.1", 1));
    channel = MessageChannel::make(connection, settings, interfaces, queue);
    startReady();
    // Delivered before anyone receives, so receive() has to meet the waiting bytes or error when
    // it first reads.
    c.act(*connection);
    try {
      *run(receiveOne(channel));
      ADD_FAILURE() << "received";
    } catch (const Failure<ChannelError>& failure) {
      EXPECT_EQ(failure.value(), c.expected);
    }
  }
}

TEST_F(MessageChannelTest, ExportedSecretNeedsAReadyTlsSession) {
  // The constructor has already set a TLS suite, so it is the missing start that leaves no secret
  // here.
  EXPECT_FALSE(channel->exportedSecret("label"));
  startReady();
  auto secret = channel->exportedSecret("label");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 32u);
}

}  // namespace
}  // namespace tarnwick
