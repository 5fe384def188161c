#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

#include "Platform/Camera/CameraStreamReader.h"
#include "Platform/Camera/Fake/CapturingCameraLog.h"
#include "Platform/Camera/Linux/SocketCameraRuntime.h"
#include "Platform/Camera/Linux/SocketCameraSystem.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

const CameraStreamFormat smallFormat{PixelFormat::bgra, 8, 4, {1, 30}, {1, 30}};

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
  bool authorizedToStartStream(const std::shared_ptr<const CameraExtensionClient>& c) override {
    std::lock_guard guard(mutex);
    client = c;
    return authorize;
  }
  bool startStream() override {
    ++starts;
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

class SocketCameraRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/camera-runtime-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    folder_ = pattern;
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
    runtime_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Starts the sink's consume loop of one request; the future gets its answer.
  std::future<ConsumeResult> consumeOnStart() {
    auto promise = std::make_shared<std::promise<ConsumeResult>>();
    sinkStream_.onStart = [this, promise] {
      std::shared_ptr<const CameraExtensionClient> client;
      {
        std::lock_guard guard(sinkStream_.mutex);
        client = sinkStream_.client;
      }
      sink_->consumeSampleBuffer(*client, [promise](ConsumeResult r) { promise->set_value(std::move(r)); });
    };
    return promise->get_future();
  }

  std::filesystem::path folder_;
  CapturingCameraLog log_;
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
  EXPECT_EQ(system.streamFormats(streams[1]), std::vector{smallFormat});
  EXPECT_EQ(system.properties(devices[0], CameraPropertySet::deviceModel)->model, "Model");
  const auto values =
      system.properties(streams[0], CameraPropertySet::streamFrameDuration | CameraPropertySet::streamSinkEndOfData);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->frameDuration, (MediaTime{1, 30}));
  EXPECT_FALSE(values->sinkEndOfData);
  EXPECT_EQ(system.copyBufferQueue(streams[1])->capacity(), 2u);
  // Asking again keeps the same identifiers.
  EXPECT_EQ(system.devices(), devices);
}

TEST_F(SocketCameraRuntimeTest, SentSamplesReachEveryReaderUntilItStops) {
  SocketCameraSystem one(folder_), other(folder_);  // two programs
  auto first = CameraStreamReader::open(one, "UUID-A", 0);
  auto second = CameraStreamReader::open(other, "UUID-A", 0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(sourceStream_.starts, 1);  // started by the first reader only

  auto sample = patternSample(8, 4, 3);
  ASSERT_TRUE(sample);
  source_->sendSampleBuffer(*sample, 0, 12345);
  for (auto* reader : {first.get(), second.get()}) {
    auto received = reader->queue().waitDequeue(5s);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->presentationTime, sample->presentationTime);
    EXPECT_EQ(std::memcmp(received->image.image().plane(0).data, sample->image.image().plane(0).data,
                          sample->image.layout().bytesPerRow[0] * 4),
              0);
  }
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
  ASSERT_TRUE(queue->enqueue(*sample));
  ASSERT_FALSE(system.startStream(device, sink));

  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result.sampleBuffer);
  EXPECT_EQ(result.sampleBuffer->image.image().plane(0).data[5], 9 + 5);
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_EQ(sinkStream_.client->pid, ::getpid());
  EXPECT_EQ(sinkStream_.client->uid, ::getuid());
  EXPECT_EQ(sinkStream_.client->executablePath, std::filesystem::canonical("/proc/self/exe").string());
}

TEST_F(SocketCameraRuntimeTest, SinkRefusesFramesOfAnotherFormat) {
  auto answer = consumeOnStart();
  SocketCameraSystem system(folder_);
  const auto device = system.devices().at(0);
  const auto sink = system.streams(device).at(1);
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
    EXPECT_EQ(system.startStream(device, streams[1]), (CameraError{CameraError::Code::notAuthorized, {}}));
    EXPECT_EQ(sinkStream_.starts, 0);
    EXPECT_FALSE(system.startStream(device, streams[0]));
    EXPECT_EQ(system.startStream(device, 999), (CameraError{CameraError::Code::noSuchObject, {}}));
  }
  // The client went away without stopping: the runtime stops its stream.
  for (int i = 0; i < 500 && sourceStream_.stops == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sourceStream_.stops, 1);
}

}  // namespace
}  // namespace tarnwick
