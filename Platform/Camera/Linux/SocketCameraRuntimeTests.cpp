/*
 * Tests the camera runtime over real Unix sockets, with the service and its clients in one
 * process. The fixture serves one device with a source and a sink stream from a fresh temporary
 * folder, and the stub sources count starts and stops and record the client they authorized. Some
 * tests go through SocketCameraSystem, the normal client side; others use RawClient to send
 * hand-built packets, or StuckService to stand in for a service that never accepts. Service calls
 * arrive on another thread, so the tests wait on futures, on atomic counters or on a poll with a
 * deadline.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <future>

#include "Base/Error.h"
#include "Base/Testing/CapturingLogSink.h"
#include "Platform/Camera/CameraStreamReader.h"
#include "Platform/Camera/CameraWireProtocol.h"
#include "Platform/Camera/Linux/SeqPacket.h"
#include "Platform/Camera/Linux/SocketCameraRuntime.h"
#include "Platform/Camera/Linux/SocketCameraSystem.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// The one format both test streams offer: 8 by 4 pixels at a fixed 1/30 s per frame. A frame of
// another size, such as 16 by 4, matches no format of the sink.
const CameraStreamFormat smallFormat{PixelFormat::bgra, 8, 4, {1, 30}, {1, 30}};

// Stream source used for both directions. It fills in only the properties it was asked for and
// knows, so a set containing streamSinkEndOfData leaves that value absent. The sink queue size of
// 2 is what the client's queue capacity is checked against.
struct TestStream final : CameraExtensionStreamSource {
  std::vector<CameraStreamFormat> formats() const override { return {smallFormat}; }
  CameraPropertySet availableProperties() const override { return CameraPropertySet::streamFrameDuration; }
  CameraProperties streamProperties(CameraPropertySet requested) const override {
    CameraProperties p;
    if (requested.contains(CameraPropertySet::streamFrameDuration)) p.frameDuration = MediaTime{1, 30};
    if (requested.contains(CameraPropertySet::streamSinkBufferQueueSize)) p.sinkBufferQueueSize = 2;
    return p;
  }
  bool setStreamProperties(const CameraProperties&) override { return true; }
  // Records the client even when it is refused. The mutex is needed because a start hook reads the
  // same pointer.
  bool authorizedToStartStream(const std::shared_ptr<const CameraExtensionClient>& c) override {
    std::lock_guard guard(mutex);
    client = c;
    return authorize;
  }
  bool startStream() override {
    ++starts;
    // The hook runs before the start returns, so it must not wait for anything that needs this
    // start to have finished.
    if (onStart) onStart();
    return true;
  }
  bool stopStream() override {
    ++stops;
    return true;
  }
  std::mutex mutex;
  std::shared_ptr<const CameraExtensionClient> client;
  bool authorize = true;
  std::function<void()> onStart;
  // Atomic because the service side counts while the test thread reads them without the mutex.
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
};

struct TestDevice final : CameraExtensionDeviceSource {
  CameraPropertySet availableProperties() const override { return CameraPropertySet::deviceModel; }
  CameraProperties deviceProperties(CameraPropertySet requested) const override {
    CameraProperties p;
    if (requested.contains(CameraPropertySet::deviceModel)) p.model = "Model";
    return p;
  }
  bool setDeviceProperties(const CameraProperties&) override { return true; }
};

struct TestProvider final : CameraExtensionProviderSource {
  bool connectClient(const CameraExtensionClient&) override { return true; }
  void disconnectClient(const CameraExtensionClient&) override {}
  CameraPropertySet availableProperties() const override { return {}; }
  CameraProperties providerProperties(CameraPropertySet) const override { return {}; }
  bool setProviderProperties(const CameraProperties&) override { return true; }
};

// Builds a BGRA frame in memory of its own. Byte x of row y holds seed + x + y, cut to 8 bits,
// where x counts bytes and not pixels: with seed 9, byte 5 of the first row is 14. Rows are
// stepped by bytesPerRow, which may be larger than width * 4. None when the image can't be made.
std::optional<SampleBuffer> patternSample(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  auto image = SharedImage::make(PixelFormat::bgra, width, height, [&](const ImageBuffer& canvas) {
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < width * 4; ++x)
        canvas.plane(0).data[y * canvas.plane(0).bytesPerRow + x] = static_cast<std::uint8_t>(seed + x + y);
    return true;
  });
  if (!image) return std::nullopt;
  return SampleBuffer{std::move(*image), {1, 30}, {12345, 1'000'000'000}};
}

// None when the path would leave no room for the terminating zero, which is what makes the strcpy
// below fit.
std::optional<sockaddr_un> unixAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof(address.sun_path)) return std::nullopt;
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

// A client that speaks the wire protocol byte by byte, as a careless or
// hostile program could.
class RawClient {
 public:
  // Any failure leaves the socket empty, so a test checks the client with operator bool before it
  // sends.
  explicit RawClient(const std::filesystem::path& path) : socket_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    const auto address = unixAddress(path);
    if (!address || ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
      socket_.reset();
  }
  explicit operator bool() const { return static_cast<bool>(socket_); }
  bool send(std::span<const std::uint8_t> bytes, int fd = -1) { return SeqPacket::send(socket_.get(), bytes, fd); }
  // The next packet within `timeout`; none on timeout or when the service closed the connection.
  std::optional<SeqPacket::Packet> receive(std::chrono::milliseconds timeout, bool* closed = nullptr) {
    // A peer that hangs up also wakes poll, although only POLLIN is asked for; the receive that
    // follows then reports the close. On a timeout `closed` is left untouched, so the caller must
    // set it to false first.
    pollfd watched{socket_.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    SeqPacket::Packet packet;
    const auto received = SeqPacket::receive(socket_.get(), CameraWire::maxPacketSize, packet);
    if (closed) *closed = received == SeqPacket::Received::closed;
    if (received != SeqPacket::Received::packet) return std::nullopt;
    return packet;
  }
  // Reads and discards packets in slices of up to 50 ms, so an answer sent ahead of the close
  // doesn't hide it. A slice that times out leaves `closed` false and the loop goes on until the
  // deadline.
  bool closedWithin(std::chrono::milliseconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      bool closed = false;
      receive(std::chrono::milliseconds(50), &closed);
      if (closed) return true;
    }
    return false;
  }

 private:
  UniqueFd socket_;
};

// The service numbers its one device 2 and its streams after it.
constexpr std::uint32_t deviceObject = 2;
// Streams take numbers in the order SetUp adds them: the source first, then the sink. Swapping the
// addStream calls would swap these two.
constexpr std::uint32_t sourceObject = 3;
constexpr std::uint32_t sinkObject = 4;

// A complete start request: the type byte, request number 1, the device and the stream. The fixed
// number is enough because each raw client sends only one request.
ByteWriter startRequest(std::uint32_t stream) {
  ByteWriter out;
  out.u8(static_cast<std::uint8_t>(CameraWire::Message::startStream));
  out.u32(1);
  out.u32(deviceObject);
  out.u32(stream);
  return out;
}

class SocketCameraRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array.
    // Every test gets its own folder and can't meet another test's socket.
    char pattern[] = "/tmp/camera-runtime-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    folder_ = pattern;
    // The runtime comes first because the provider is built on a reference to it. Streams are
    // added to the device before the service starts, since the runtime fixes its list of devices
    // and streams at that point.
    runtime_ = std::make_unique<SocketCameraRuntime>(folder_ / "test.sock", log_);
    provider_ = std::make_shared<CameraExtensionProvider>(providerSource_, *runtime_);
    device_ = std::make_shared<CameraExtensionDevice>("Test Camera", "UUID-A", deviceSource_);
    source_ = std::make_shared<CameraExtensionStream>("Test Camera", "S", CameraStreamDirection::source,
                                                      CameraStreamClockType::hostTime, sourceStream_);
    sink_ = std::make_shared<CameraExtensionStream>("Test Camera Input", "K", CameraStreamDirection::sink,
                                                    CameraStreamClockType::hostTime, sinkStream_);
    ASSERT_FALSE(device_->addStream(source_));
    ASSERT_FALSE(device_->addStream(sink_));
    ASSERT_FALSE(provider_->addDevice(device_));
    CameraExtensionProvider::startService(provider_);
  }
  void TearDown() override {
    // Ends the service thread while the sources it calls are still alive, and only then removes
    // the folder that held its socket.
    runtime_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Starts the sink's consume loop of one request; the future gets its answer.
  std::future<ConsumeResult> consumeOnStart() {
    // Shared because std::function needs a copyable callable and a promise can only be moved. The
    // completion keeps it alive until the answer is set.
    auto promise = std::make_shared<std::promise<ConsumeResult>>();
    sinkStream_.onStart = [this, promise] {
      std::shared_ptr<const CameraExtensionClient> client;
      {
        // Copies the pointer under the lock and releases it before consuming, so the mutex isn't
        // held during a call into the runtime. The client must already have been recorded by
        // authorizedToStartStream, as it is dereferenced without a check.
        std::lock_guard guard(sinkStream_.mutex);
        client = sinkStream_.client;
      }
      sink_->consumeSampleBuffer(*client, [promise](ConsumeResult r) { promise->set_value(std::move(r)); });
    };
    return promise->get_future();
  }

  // Members are destroyed in reverse order, so the sources outlive the runtime, device and streams
  // that were built on them.
  std::filesystem::path folder_;
  CapturingLogSink log_;
  TestProvider providerSource_;
  TestDevice deviceSource_;
  TestStream sourceStream_;
  TestStream sinkStream_;
  std::unique_ptr<SocketCameraRuntime> runtime_;
  std::shared_ptr<CameraExtensionProvider> provider_;
  std::shared_ptr<CameraExtensionDevice> device_;
  std::shared_ptr<CameraExtensionStream> source_;
  std::shared_ptr<CameraExtensionStream> sink_;
};

TEST_F(SocketCameraRuntimeTest, ClientFindsDeviceStreamsAndProperties) {
  SocketCameraSystem system(folder_);
  const auto devices = system.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(system.deviceUID(devices[0]), "UUID-A");
  EXPECT_EQ(system.deviceName(devices[0]), "Test Camera");
  const auto streams = system.streams(devices[0]);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(system.deviceUID(streams[0]), "S");
  EXPECT_EQ(system.deviceUID(streams[1]), "K");
  // The formats are known only because streams() ran first: it stores them with the object, and
  // streamFormats() just returns the stored copy.
  EXPECT_EQ(system.streamFormats(streams[1]), std::vector{smallFormat});
  EXPECT_EQ(system.properties(devices[0], CameraPropertySet::deviceModel)->model, "Model");
  const auto values =
      system.properties(streams[0], CameraPropertySet::streamFrameDuration | CameraPropertySet::streamSinkEndOfData);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->frameDuration, (MediaTime{1, 30}));
  EXPECT_FALSE(values->sinkEndOfData);
  // The capacity is the 2 that TestStream reports. Had the property been missing, the client would
  // have used 1.
  EXPECT_EQ(system.copyBufferQueue(streams[1])->capacity(), 2u);
  // Asking again keeps the same identifiers.
  EXPECT_EQ(system.devices(), devices);
}

TEST_F(SocketCameraRuntimeTest, SentSamplesReachEveryReaderUntilItStops) {
  // Each system opens its own connection, so the service sees two clients although both live in
  // this process.
  SocketCameraSystem one(folder_), other(folder_);  // two programs
  auto first = CameraStreamReader::open(one, "UUID-A", 0);
  auto second = CameraStreamReader::open(other, "UUID-A", 0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(sourceStream_.starts, 1);  // started by the first reader only

  auto sample = patternSample(8, 4, 3);
  ASSERT_TRUE(sample);
  source_->sendSampleBuffer(*sample, 0, 12345);
  // Both readers must get the frame, with its presentation time and the bytes of all 4 rows
  // intact.
  for (auto* reader : {first.get(), second.get()}) {
    auto received = reader->queue().waitDequeue(5s);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->presentationTime, sample->presentationTime);
    EXPECT_EQ(std::memcmp(received->image.image().plane(0).data, sample->image.image().plane(0).data,
                          sample->image.layout().bytesPerRow[0] * 4),
              0);
  }
  // The counters are read at once, with no waiting loop, so this relies on a reader's destruction
  // returning only after the service has handled its stop.
  first.reset();
  EXPECT_EQ(sourceStream_.stops, 0);
  second.reset();
  EXPECT_EQ(sourceStream_.stops, 1);  // stopped with the last reader
}

TEST_F(SocketCameraRuntimeTest, SinkConsumesWhatTheClientQueued) {
  auto answer = consumeOnStart();
  SocketCameraSystem system(folder_);
  const auto device = system.devices().at(0);
  const auto sink = system.streams(device).at(1);
  auto queue = system.copyBufferQueue(sink);
  auto sample = patternSample(8, 4, 9);
  // Queued before the start, because the start triggers the consume request. Against an empty
  // queue the client would answer that it has no sample.
  ASSERT_TRUE(queue->enqueue(*sample));
  ASSERT_FALSE(system.startStream(device, sink));

  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result.sampleBuffer);
  // Seed 9 plus byte index 5 in row 0 gives 14, which shows that the client's own pixels arrived.
  EXPECT_EQ(result.sampleBuffer->image.image().plane(0).data[5], 9 + 5);
  // The client takes the frame out of its queue before it sends the reply, so the count is already
  // 0 once the answer is here.
  EXPECT_EQ(queue->count(), 0u);
  // Client and service share this process, so the peer credentials must name the test program
  // itself.
  EXPECT_EQ(sinkStream_.client->pid, ::getpid());
  EXPECT_EQ(sinkStream_.client->uid, ::getuid());
  EXPECT_EQ(sinkStream_.client->executablePath, std::filesystem::canonical("/proc/self/exe").string());
}

TEST_F(SocketCameraRuntimeTest, SinkRefusesFramesOfAnotherFormat) {
  auto answer = consumeOnStart();
  SocketCameraSystem system(folder_);
  const auto device = system.devices().at(0);
  const auto sink = system.streams(device).at(1);
  // 16 pixels wide against the stream's 8. The frame is well formed and travels normally; only the
  // format check can turn it away.
  system.copyBufferQueue(sink)->enqueue(*patternSample(16, 4, 1));
  ASSERT_FALSE(system.startStream(device, sink));
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  auto result = answer.get();
  EXPECT_FALSE(result.sampleBuffer);
  EXPECT_TRUE(result.error);
}

TEST_F(SocketCameraRuntimeTest, UnauthorizedClientCannotStartAndDisconnectStops) {
  sinkStream_.authorize = false;
  {
    SocketCameraSystem system(folder_);
    const auto device = system.devices().at(0);
    const auto streams = system.streams(device);
    // The refusal comes back as an error of the request, and the start count of 0 shows the source
    // wasn't asked to start.
    EXPECT_EQ(system.startStream(device, streams[1]), (CameraError{CameraError::Code::notAuthorized, {}}));
    EXPECT_EQ(sinkStream_.starts, 0);
    EXPECT_FALSE(system.startStream(device, streams[0]));
    // The client itself answers this one: 999 is not an identifier it handed out, so no request is
    // sent.
    EXPECT_EQ(system.startStream(device, 999), (CameraError{CameraError::Code::noSuchObject, {}}));
  }
  // The client went away without stopping: the runtime stops its stream.
  for (int i = 0; i < 500 && sourceStream_.stops == 0; ++i) std::this_thread::sleep_for(10ms);
  // The system went out of scope with the source stream running and no stop request sent. The loop
  // above allows up to 500 waits of 10 ms, about 5 s, for the service to notice.
  EXPECT_EQ(sourceStream_.stops, 1);
}

TEST_F(SocketCameraRuntimeTest, MalformedRequestsDropOnlyThatClient) {
  using M = CameraWire::Message;
  auto packet = [](std::initializer_list<std::uint8_t> bytes) { return std::vector<std::uint8_t>(bytes); };
  const auto u8 = [](M m) { return static_cast<std::uint8_t>(m); };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // After the type byte a request carries a four-byte number, then its fields. The stream list has
  // two of its device's four bytes, the properties request names an object but no set, and the
  // start names a device but no stream. The consume reply claims a sample, then ends after two of
  // the sequence number's eight bytes.
  const Case cases[] = {
      {"a type byte alone", packet({u8(M::listDevices)})},
      {"an unknown type", packet({0xEE, 0, 0, 0, 1})},
      {"a message only the service sends", packet({u8(M::devices), 0, 0, 0, 1, 0, 0, 0, 0})},
      {"a stream list without its device", packet({u8(M::listStreams), 0, 0, 0, 1, 0, 0})},
      {"properties without their set", packet({u8(M::getProperties), 0, 0, 0, 1, 0, 0, 0, 3})},
      {"a start without its stream", packet({u8(M::startStream), 0, 0, 0, 1, 0, 0, 0, 2})},
      {"a consume reply cut short", packet({u8(M::consumeReply), 0, 0, 0, 1, 1, 0, 0})},
  };
  // A new connection for each case, since the service is expected to close it. The check after the
  // loop shows that the listener survived them all.
  for (const auto& c : cases) {
    RawClient client(folder_ / "test.sock");
    ASSERT_TRUE(client) << c.what;
    ASSERT_TRUE(client.send(c.bytes)) << c.what;
    EXPECT_TRUE(client.closedWithin(5s)) << c.what;
  }
  SocketCameraSystem system(folder_);
  EXPECT_EQ(system.devices().size(), 1u);  // still serving
}

TEST_F(SocketCameraRuntimeTest, ABrokenConsumeReplyStillAnswersTheSink) {
  struct Case {
    const char* what;
    bool withRecord;
  };
  // The first case puts four zero bytes where the frame record belongs. The second writes a full
  // record of the right format but passes no descriptor with the packet. Either way the sink's
  // completion must still run, with an error and no sample.
  for (const Case c : {Case{"a frame record cut short", false}, Case{"a frame without its memory", true}}) {
    auto answer = consumeOnStart();
    RawClient client(folder_ / "test.sock");
    ASSERT_TRUE(client);
    ASSERT_TRUE(client.send(startRequest(sinkObject).view()));
    std::optional<std::uint32_t> request;
    // The answer to the start and the consume request can come in either order, so up to four
    // packets are looked through for the request number that the reply must repeat.
    for (int i = 0; i < 4 && !request; ++i)
      if (auto packet = client.receive(5s)) {
        ByteReader in{std::span<const std::uint8_t>(packet->bytes)};
        if (in.u8() == static_cast<std::uint8_t>(CameraWire::Message::consumeRequest)) request = in.u32();
      }
    ASSERT_TRUE(request) << c.what;
    ByteWriter reply;
    reply.u8(static_cast<std::uint8_t>(CameraWire::Message::consumeReply));
    reply.u32(*request);
    // Says that a sample follows; the next field is its sequence number, and the 7 is arbitrary.
    reply.u8(1);
    reply.u64(7);
    if (c.withRecord)
      CameraWire::writeFrame(reply, {{1, 30}, {1, 1'000'000'000}, patternSample(8, 4, 0)->image.layout()});
    else
      reply.u32(0);
    ASSERT_TRUE(client.send(reply.view()));
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << c.what;
    const auto result = answer.get();
    EXPECT_FALSE(result.sampleBuffer) << c.what;
    EXPECT_TRUE(result.error) << c.what;
    // The hook's promise has been used. Running the hook again would set it a second time, which
    // throws.
    sinkStream_.onStart = nullptr;
  }
}

TEST_F(SocketCameraRuntimeTest, AReaderThatStopsReadingHoldsOnlyAFewFrames) {
  RawClient reader(folder_ / "test.sock");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader.send(startRequest(sourceObject).view()));
  // The start has no answer that this test reads, so it waits for the source's counter. Frames
  // sent before the stream runs might not reach this client.
  for (auto end = std::chrono::steady_clock::now() + 5s; sourceStream_.starts == 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(5ms);
  }
  // Every frame its own memory, as the host's frames are.
  for (int i = 0; i < 100; ++i) source_->sendSampleBuffer(*patternSample(8, 4, static_cast<std::uint8_t>(i)), 0, 1);
  int frames = 0;
  // Drains whatever the service had queued for this client, until 200 ms pass without a packet.
  // Only samples count; the answer to the start is also in the socket.
  while (auto packet = reader.receive(200ms))
    if (!packet->bytes.empty() && packet->bytes[0] == static_cast<std::uint8_t>(CameraWire::Message::sample)) ++frames;
  EXPECT_GT(frames, 0);
  // Of 100 frames sent to a client that wasn't reading, at most 32 may be held, as each one keeps
  // its shared memory and descriptor alive. More than 0 shows that the stream did run.
  EXPECT_LE(frames, 32);
}

// A listener that never accepts, its backlog filled: a service that hangs.
struct StuckService {
  explicit StuckService(const std::filesystem::path& path)
      : listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    const auto address = unixAddress(path);
    if (!address || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::listen(listener.get(), 0) != 0)
      return;
    // Connects without blocking until one attempt fails, which is how a full backlog shows itself.
    // The sockets are kept in `waiting`, because closing them would change what the listener has
    // pending. An empty `waiting` means the setup failed, and the tests check for that.
    for (int i = 0; i < 64; ++i) {
      UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) break;
      waiting.push_back(std::move(socket));
    }
  }
  UniqueFd listener;
  std::vector<UniqueFd> waiting;
};

TEST(SocketCameraRuntime, DoesNotTakeOverTheSocketOfAServiceThatHangs) {
  char pattern[] = "/tmp/camera-runtime-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::filesystem::path folder = pattern;
  StuckService stuck(folder / "test.sock");
  ASSERT_FALSE(stuck.waiting.empty());
  CapturingLogSink log;
  TestProvider providerSource;
  // Runs on another thread so that a start that hangs shows up as a missed 5 s deadline and not as
  // a stuck test. The runtime lives inside the lambda, so it has also been destroyed by the time
  // the future is ready.
  auto started = std::async(std::launch::async, [&] {
    SocketCameraRuntime runtime(folder / "test.sock", log);
    auto provider = std::make_shared<CameraExtensionProvider>(providerSource, runtime);
    try {
      CameraExtensionProvider::startService(provider);
    } catch (const Failure<CameraError>&) {
      return false;
    }
    return true;
  });
  const bool prompt = started.wait_for(5s) == std::future_status::ready;
  if (!prompt) stuck.listener.reset();  // lets a waiting connect give up, so the test ends
  EXPECT_TRUE(prompt);
  EXPECT_FALSE(started.get());  // refused, the live socket left in place
  // Checked after the refused runtime's destructor has run: a runtime that never bound the path
  // must not remove the socket file there.
  EXPECT_TRUE(std::filesystem::is_socket(folder / "test.sock"));
  std::filesystem::remove_all(folder);
}

TEST_F(SocketCameraRuntimeTest, AServiceThatStoppedAcceptingIsSkippedWithoutWaiting) {
  // Placed beside the fixture's working service with the same file suffix, so the folder scan
  // tries both.
  StuckService stuck(folder_ / "stuck.sock");
  ASSERT_FALSE(stuck.waiting.empty());

  SocketCameraSystem system(folder_);
  auto found = std::async(std::launch::async, [&] { return system.devices(); });
  const bool prompt = found.wait_for(5s) == std::future_status::ready;
  if (!prompt) stuck.listener.reset();  // lets a waiting connect give up, so the test ends
  EXPECT_TRUE(prompt);
  // The one device comes from the working service; the stuck one adds nothing and costs no wait.
  EXPECT_EQ(found.get().size(), 1u);
}

}  // namespace
}  // namespace tarnwick
