// The client session against a host made of the remote-session core over
// real TLS-PSK on loopback: listeners with the host's parameter sets, the
// host's side a MessageChannel driven by the test. Silence towards the
// watchdog is covered in virtual time by HostSessionTests; here the network
// paths: handshakes, real video, input, files, clipboard images, a reset and
// a goodbye.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Base/BootTimeClock.h"
#include "Base/Coroutines.h"
#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "HostClient/HostSession.h"
#include "HostClient/NetworkSessionConnector.h"
#include "HostClient/Testing/TestVideoEncoder.h"
#include "Platform/Network/Fake/FakeNetworkInterfaces.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Transport/Linux/SocketTransport.h"
#include "Platform/Transport/Testing/LoopbackTls.h"
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"
#include "RemoteCore/ClipboardImageAssembler.h"
#include "RemoteCore/MessageChannel.h"
#include "RemoteCore/SessionSecurity.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackListener;

// Waits from the test's thread for a task on another queue.
template <typename T>
T finished(const TaskHandle<T>& task, std::chrono::milliseconds limit = 10s) {
  // The limit is measured on a steady clock, so a change of the system's time can neither shorten
  // nor stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!task.isDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // A task that missed the limit is asked to stop before the throw, so a hang on the network shows
  // up as a failed test instead of blocking the whole run.
  if (!task.isDone()) {
    task.cancel();
    throw std::runtime_error("test: task did not finish");
  }
  return task.result();
}

// Blocks the calling thread until the flow is done. Calling it from the queue's own thread would
// keep the flow from ever advancing, and the wait would end in the time limit.
template <typename T>
T runOn(SerialQueue& queue, asio::awaitable<T> flow) {
  return finished(spawn(queue, std::move(flow)));
}

// Yields the value of a Failure<E>. Success, an exception of another kind and the time limit of
// finished() come back as nullopt, so a comparison with the expected failure catches those cases
// too.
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

// The host's end of one connection: answers pings like a host does and
// records everything else the client sends.
class HostEnd {
 public:
  HostEnd(std::shared_ptr<Connection> connection, const SettingsStore& settings, const NetworkInterfaces& interfaces,
          SerialQueue& queue)
      : channel(MessageChannel::make(std::move(connection), settings, interfaces)), queue_(queue) {}
  // Cancelling comes first because it makes the pending receive() fail and so ends the loop. The
  // wait then keeps this object alive until the coroutine, which holds a plain pointer to it, has
  // finished. Without a completed start() there is no loop to wait for.
  ~HostEnd() {
    channel->connection().forceCancel();
    if (spawned_) waitForEnd();
  }

  // Completes the handshake and starts recording.
  void start() {
    // The order matters: the exported secret belongs to the finished handshake, and it is stored
    // before the loop starts, so the test can read it without the lock.
    runOn(queue_, channel->start());
    secret = channel->exportedSecret(SessionSecurity::proofLabel);
    loop_ = spawn(queue_, serve(this));
    spawned_ = true;
  }

  // Copies the matching messages out under the lock, in order of arrival, so the caller can go
  // through them while the loop goes on recording.
  template <typename M>
  std::vector<M> all() {
    std::lock_guard lock(mutex_);
    std::vector<M> out;
    for (const auto& m : received_) {
      if (const auto* k = m.as<M>()) out.push_back(*k);
    }
    return out;
  }
  // Waits until `count` messages of kind M have arrived.
  template <typename M>
  std::vector<M> waitFor(std::size_t count) {
    // Gives up after 10 seconds and returns what is there, so the result may hold fewer than
    // `count` messages, or more. Callers check the size or use at(), which throws on a missing
    // one.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] {
      return std::count_if(received_.begin(), received_.end(), [](const HostMessage& m) { return m.as<M>(); }) >=
             static_cast<std::ptrdiff_t>(count);
    });
    // all() takes the same mutex, which is not recursive, so it has to be released first.
    lock.unlock();
    return all<M>();
  }
  void waitForEnd() { finished(loop_); }

  std::shared_ptr<MessageChannel> channel;
  std::optional<std::vector<std::uint8_t>> secret;

 private:
  static asio::awaitable<void> serve(HostEnd* host) {
    try {
      for (;;) {
        HostMessage message = co_await host->channel->receive();
        // Taken after the co_await, so the mutex is not held while the loop is suspended and the
        // test's thread can look at the messages meanwhile.
        std::lock_guard lock(host->mutex_);
        // The pong echoes the client's own time stamp, from which the client works out the round
        // trip. It is handed to the channel before the ping is recorded, so a ping that waitFor()
        // reports has already been answered.
        if (const auto* ping = message.as<HostMessage::Ping>()) {
          host->channel->send(HostMessage::Pong{ping->clientTime});
        }
        host->received_.push_back(std::move(message));
        host->changed_.notify_all();
      }
    } catch (const Failure<ChannelError>&) {  // the client closed, or the test did
    }
  }

  SerialQueue& queue_;
  TaskHandle<> loop_;
  // Tells a running loop from the empty handle that loop_ holds before start().
  bool spawned_ = false;
  // Guards received_, which the host's queue fills and the test's thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HostMessage> received_;
};

// Both ends live in one process but on separate queues, so the test's thread can block on one side
// while the other goes on. The environment is built from the members above it, which therefore
// have to be declared first.
class HostSessionLoopbackTest : public ::testing::Test {
 protected:
  MemorySettingsStore settings;
  FakeNetworkInterfaces interfaces;
  SocketTransport transport{interfaces};
  LibavVideoDecompression decompression;
  ThreadQueue hostQueue{"loopback-host"};
  ThreadQueue clientQueue{"loopback-client"};
  NetworkSessionConnector connector{transport, settings, interfaces};
  BootTimeClock contactClock;
  HostSessionEnvironment environment{clientQueue, connector, settings, decompression, contactClock};

  // Part of the device key's derivation. The client learns it from PairAccepted and deviceKeyOf()
  // uses it directly, so both must see the same text or the later handshake fails.
  const std::string hostID = "7C1F0A52-8E1D-4C3B-9A77-2B8D0C4E6F10";
  X25519PrivateKey hostKey = X25519PrivateKey::generate();

  std::unique_ptr<LoopbackListener> listen(std::vector<PreSharedKey> keys) {
    return std::make_unique<LoopbackListener>(transport, hostQueue,
                                              SessionSecurity::listenerParameters(std::move(keys), settings));
  }
  // Call it once the client's task has been spawned, or there is no connection to take. It throws
  // because gtest's ASSERT macros can't be used in a function that returns a value.
  std::unique_ptr<HostEnd> accept(LoopbackListener& listener) {
    auto connection = listener.next();
    if (!connection) throw std::runtime_error("test: nothing connected");
    auto host = std::make_unique<HostEnd>(std::move(connection), settings, interfaces, hostQueue);
    host->start();
    return host;
  }

  // Pairs over the network with the code the host shows.
  HostPairing pair(const std::string& code) {
    auto listener = listen({{std::string(SessionSecurity::pairingLabel), SessionSecurity::pairingKey(code)}});
    // Spawned rather than run to its end, since the client waits for an answer that this thread
    // gives further down.
    auto pairing = spawn(clientQueue, HostSession::pair(environment, listener->endpoint(), code, "Ana's iPad"));
    auto host = accept(*listener);
    const auto request = host->waitFor<HostMessage::PairRequest>(1).at(0);
    // The proof is checked with the secret exported on the host's side, so it holds only if both
    // ends share one TLS session and the same code.
    EXPECT_TRUE(SessionSecurity::isValidProof(request.proof.span(), *host->secret, SessionSecurity::pairingKey(code)));
    host->channel->send(HostMessage::PairAccepted{hostID, "Studio", ByteBuffer::copy(hostKey.publicKey())});
    HostPairing record = finished(pairing);
    EXPECT_EQ(request.deviceID, record.deviceID);
    // The record keeps the private key while the request carried the public one. Deriving the
    // public key again shows that the two belong together.
    EXPECT_EQ(request.publicKey, ByteBuffer::copy(X25519PrivateKey(record.devicePrivateKey).publicKey()));
    host->waitForEnd();  // pairing never continues into a session
    return record;
  }

  // The host's key for a paired device, derived from its side of the agreement.
  PreSharedKey deviceKeyOf(const HostPairing& record) {
    // The private key serves here just to obtain the device's public key. The agreement of host
    // private with device public gives the same secret as the client's device private with host
    // public.
    const X25519PrivateKey device(record.devicePrivateKey);
    return {SessionSecurity::deviceIdentity(record.deviceID),
            SessionSecurity::deviceKey(hostKey, device.publicKey(), hostID, record.deviceID)};
  }

  std::optional<RemoteSessionEvent> nextEvent(HostSession& session) { return runOn(clientQueue, session.nextEvent()); }
};

// The steps share one session and build on each other: the ping figures need the time spent before
// them, and the goodbye has to come last because it ends the session.
TEST_F(HostSessionLoopbackTest, PairsConnectsStreamsSendsAndEndsOnAGoodbye) {
  const HostPairing record = pair(SessionSecurity::newPairingCode());
  EXPECT_EQ(record.hostID, hostID);
  EXPECT_EQ(record.hostName, "Studio");

  auto listener = listen({deviceKeyOf(record)});
  const HostFeatures offered = HostFeatures::hevc | HostFeatures::fileTransfer | HostFeatures::clipboardImages;
  auto connecting = spawn(clientQueue, HostSession::connect(environment, listener->endpoint(), record, "Ana's iPad",
                                                            ClientScreen{2048, 1536, 2}, offered));
  auto host = accept(*listener);
  const auto hello = host->waitFor<HostMessage::Hello>(1).at(0);
  EXPECT_EQ(hello.deviceID, record.deviceID);
  EXPECT_EQ(std::tuple(hello.maxWidth, hello.maxHeight, hello.scale), std::tuple(2048, 1536, 2));
  EXPECT_TRUE(SessionSecurity::isValidProof(hello.proof.span(), *host->secret, deviceKeyOf(record).key));
  // The host claims more features than the client offered. The session keeps those both sides
  // have, so 0xFFF against the three offered flags leaves exactly these three.
  host->channel->send(HostMessage::Welcome{3, "Studio", 128, 96, HostFeatures(0xFFF)});
  const auto [session, info] = finished(connecting);
  EXPECT_EQ(info, (HostInfo{"Studio", 128, 96, offered}));
  runOn(clientQueue, session->start());

  // Real encoded video of both codecs decodes to the pictures sent.
  for (VideoCodec codec : {VideoCodec::hevc, VideoCodec::h264}) {
    testing::TestVideoEncoder encoder(codec, 128, 96);
    std::vector<testing::TestPicture> pictures;
    for (int n = 0; n < 3; ++n) {
      pictures.push_back(testing::TestPicture::pattern(128, 96, n));
      host->channel->send(HostMessage::Video{encoder.encode(pictures.back(), n == 0)});
    }
    for (const auto& picture : pictures) {
      const auto event = nextEvent(*session);
      ASSERT_TRUE(event);
      const auto* frame = std::get_if<RemoteSessionEvent::VideoFrame>(&event->value);
      ASSERT_TRUE(frame);
      // The codecs are lossy, so the picture is compared within a tolerance rather than byte by
      // byte.
      EXPECT_LT(picture.lumaDifference(frame->frame.pixelBuffer), 3.0);
    }
  }
  // No keyframe was asked for, not even at the change from HEVC to H.264 in the middle of the
  // session.
  EXPECT_TRUE(host->all<HostMessage::RequestKeyframe>().empty());
  const auto figures = session->statistics()->snapshot();
  // H.264 is listed first although HEVC was streamed first, so the list does not follow the order
  // of arrival.
  EXPECT_EQ(figures.encodings, (std::vector<SessionStatistics::EncodingCount>{{"H.264", 3}, {"HEVC", 3}}));

  // Input arrives in order.
  runOn(clientQueue, session->send(RemoteInput::Pointer{10, 20, PointerButtons::left}));
  runOn(clientQueue, session->send(RemoteInput::Key{KeySym(0x61), true}));
  EXPECT_EQ(host->waitFor<HostMessage::Pointer>(1), (std::vector{HostMessage::Pointer{10, 20, PointerButtons::left}}));
  EXPECT_EQ(host->waitFor<HostMessage::Key>(1), (std::vector{HostMessage::Key{0x61, true}}));

  // Clipboard images both ways, through the chunked sender and the assembler.
  std::vector<std::uint8_t> image(100'000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  runOn(clientQueue, session->send(RemoteInput::ClipboardImage{"public.png", ByteBuffer::copy(image)}));
  ClipboardImageAssembler assembler;
  std::optional<std::pair<std::string, ByteBuffer>> assembled;
  // The image travels in chunks of 64 KiB, so 100,000 bytes make two: 65,536 and 34,464. Each call
  // overwrites the result, and the one that counts is that of the last chunk.
  for (const auto& chunk : host->waitFor<HostMessage::ClipboardImage>(2)) assembled = assembler.add(chunk.chunk);
  ASSERT_TRUE(assembled);
  EXPECT_EQ(assembled->second, ByteBuffer::copy(image));
  runOn(hostQueue, host->channel->sendClipboardImage(ByteBuffer::copy(image), "public.tiff", 5));
  const auto pasted = nextEvent(*session);
  ASSERT_TRUE(pasted);
  const auto* changed = std::get_if<RemoteSessionEvent::ClipboardImageChanged>(&pasted->value);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->type, "public.tiff");
  EXPECT_EQ(changed->data, ByteBuffer::copy(image));

  // A file in chunks, answered with the name the Mac saved it under.
  const auto file = std::filesystem::temp_directory_path() / ("hostclient-loopback-" + std::to_string(::getpid()));
  std::vector<char> contents(150'000);
  // 251 is prime, so the pattern does not line up with chunk sizes that are powers of two, and a
  // chunk in the wrong place would show.
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i % 251);
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the upload opens it.
  std::ofstream(file, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // The progress callback runs on the client's queue and may outlive this function when an
  // assertion returns early, so it shares ownership of the list and its mutex.
  auto progress = std::make_shared<std::vector<double>>();
  auto progressMutex = std::make_shared<std::mutex>();
  // The upload does not finish before the host's FileSaved, which is sent below, so waiting for it
  // here would run into the time limit.
  auto upload = spawn(clientQueue, session->sendFile(file, "notes.bin", [progress, progressMutex](double f) {
    std::lock_guard lock(*progressMutex);
    progress->push_back(f);
  }));
  const auto chunks = host->waitFor<HostMessage::FileChunk>(3);
  ASSERT_EQ(chunks.size(), 3u);
  std::vector<std::uint8_t> arrived;
  for (const auto& c : chunks) {
    // Each offset must equal the number of bytes that came before it, which rules out gaps,
    // overlaps and reordering. The name and the total are repeated in every chunk.
    EXPECT_EQ(std::tuple(c.chunk.transfer, c.chunk.name, c.chunk.totalBytes, c.chunk.offset),
              std::tuple(1u, std::string("notes.bin"), 150'000u, std::uint64_t(arrived.size())));
    arrived.insert(arrived.end(), c.chunk.data.begin(), c.chunk.data.end());
  }
  EXPECT_EQ(arrived, std::vector<std::uint8_t>(contents.begin(), contents.end()));
  host->channel->send(HostMessage::FileSaved{1, "notes 2.bin"});
  EXPECT_EQ(finished(upload), "notes 2.bin");
  {
    std::lock_guard lock(*progressMutex);
    ASSERT_EQ(progress->size(), 3u);
    EXPECT_DOUBLE_EQ(progress->back(), 1.0);
  }
  std::filesystem::remove(file);

  // The watchdog's next ping carries the round trip of the host's pong.
  const auto pings = host->waitFor<HostMessage::Ping>(2);
  ASSERT_GE(pings.size(), 2u);
  // The first ping has no pong to measure yet and reports 0; the second carries the measured time.
  EXPECT_EQ(pings[0].lastRoundTrip, 0u);
  EXPECT_GT(pings[1].lastRoundTrip, 0u);

  // The goodbye ends the session with its text.
  runOn(hostQueue, host->channel->sendFinal(HostMessage::Goodbye{"The Mac is going to sleep"}));
  const auto last = nextEvent(*session);
  ASSERT_TRUE(last);
  const auto* disconnected = std::get_if<RemoteSessionEvent::Disconnected>(&last->value);
  ASSERT_TRUE(disconnected);
  EXPECT_EQ(disconnected->reason, std::optional<std::string>("The Mac is going to sleep"));
  // Disconnected is the last event. After it the stream is over and gives nullopt instead of
  // waiting.
  EXPECT_FALSE(nextEvent(*session));
  host->waitForEnd();
}

TEST_F(HostSessionLoopbackTest, AHostThatResetsTheConnectionEndsTheSession) {
  const HostPairing record = pair(SessionSecurity::newPairingCode());
  auto listener = listen({deviceKeyOf(record)});
  auto connecting = spawn(
      clientQueue, HostSession::connect(environment, listener->endpoint(), record, "Ana's iPad", std::nullopt, {}));
  auto host = accept(*listener);
  host->waitFor<HostMessage::Hello>(1);
  host->channel->send(HostMessage::Welcome{3, "Studio", 128, 96, {}});
  const auto session = finished(connecting).first;
  runOn(clientQueue, session->start());
  // Drops the connection without a goodbye, so the reason has to come from the channel's own error
  // instead of a text from the host.
  host->channel->connection().forceCancel();
  const auto event = nextEvent(*session);
  ASSERT_TRUE(event);
  const auto* disconnected = std::get_if<RemoteSessionEvent::Disconnected>(&event->value);
  ASSERT_TRUE(disconnected);
  EXPECT_EQ(disconnected->reason, std::optional<std::string>(ChannelError::closed().description()));
}

TEST_F(HostSessionLoopbackTest, AWrongCodeOrAForgottenDeviceFailsTheHandshake) {
  // A wrong pairing code: the two sides hold different keys.
  {
    auto listener = listen({{std::string(SessionSecurity::pairingLabel), SessionSecurity::pairingKey("111111")}});
    auto pairing = spawn(clientQueue, HostSession::pair(environment, listener->endpoint(), "222222", "Ana's iPad"));
    auto connection = listener->next();
    ASSERT_TRUE(connection);
    // The bare connection is started without a HostEnd, whose start() would throw when the
    // handshake fails. The host's side still has to run, or the client would get no answer to its
    // handshake.
    connection->start(hostQueue);
    EXPECT_EQ(failureOf<ChannelError>(pairing), ChannelError::authenticationFailed());
    connection->forceCancel();
  }
  // A Mac that no longer holds the device's key.
  {
    const HostPairing record = pair(SessionSecurity::newPairingCode());
    // The pairing itself succeeded through a listener of its own. This new one knows a different
    // identity with a random key, and the client reports the same error as for a wrong code.
    auto listener = listen({{SessionSecurity::deviceIdentity("someone else"), SymmetricKey::random()}});
    auto connecting = spawn(
        clientQueue, HostSession::connect(environment, listener->endpoint(), record, "Ana's iPad", std::nullopt, {}));
    auto connection = listener->next();
    ASSERT_TRUE(connection);
    connection->start(hostQueue);
    EXPECT_EQ(failureOf<ChannelError>(connecting), ChannelError::authenticationFailed());
    connection->forceCancel();
  }
}

}  // namespace
}  // namespace tarnwick
