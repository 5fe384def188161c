// The PipeWire camera source against a private PipeWire server with
// WirePlumber, read by a PipeWire capture stream.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Platform/Camera/Linux/PipeWireCameraSource.h"
#include "tests/Support/PipeWireCapture.h"
#include "tests/Support/PrivatePipeWire.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::PipeWireCapture;
using testing::PrivatePipeWire;
using testing::waitUntil;

// The consuming test passes this name to the capture, so it has to match what gets published. The
// size also has to agree with the 1280 by 720 image built in solidFrame().
const CameraSourcePublisher::Camera camera{"Test Camera", "2B0E1C3A-7D4F-4A9B-8E61-0C5D3F2A1B97",
                                           CameraStreamFormat{PixelFormat::bgra, 1280, 720, {1, 30}, {1, 30}}};

// What the source reported, in order.
class Reports {
 public:
  // Both callbacks capture this object, so it must outlive the source that holds them. The tests
  // declare it before the source, which makes it the later of the two to be destroyed.
  CameraSourcePublisher::Events events() {
    return {[this](bool reading) { add(reading ? "reading" : "idle"); },
            [this](bool published) { add(published ? "published" : "unpublished"); }};
  }
  std::vector<std::string> all() const {
    std::lock_guard guard(mutex_);
    return reports_;
  }
  // Compares the whole history rather than the last entry, so a repeated or out-of-order report
  // makes the wait fail.
  bool waitFor(const std::vector<std::string>& expected) const {
    return waitUntil([&] { return all() == expected; }, 10s);
  }

 private:
  void add(std::string report) {
    std::lock_guard guard(mutex_);
    reports_.push_back(std::move(report));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

// Writes the first byte of each four-byte BGRA pixel. Rows are stepped by bytesPerRow, which may
// exceed the 5120 bytes that 1280 pixels take.
SampleBuffer solidFrame(std::uint8_t blue) {
  auto image = SharedImage::make(PixelFormat::bgra, 1280, 720, [&](const ImageBuffer& canvas) {
    const ImagePlane plane = canvas.plane(0);
    for (std::size_t y = 0; y < plane.height; ++y)
      for (std::size_t x = 0; x < plane.width; ++x) plane.data[y * plane.bytesPerRow + x * 4] = blue;
    return true;
  });
  return SampleBuffer{*image, {1, 30}, {1, 30}};
}

TEST(PipeWireCameraSource, SaysOnceThatItIsUnpublishedUntilAServerComesAndRepublishesWhenItReturns) {
  PrivatePipeWire server(PrivatePipeWire::Start::later);
  Reports reports;
  PipeWireCameraSource source;
  source.publish(camera, reports.events());
  ASSERT_TRUE(reports.waitFor({"unpublished"}));
  std::this_thread::sleep_for(2500ms);  // two more failed attempts, not reported
  EXPECT_EQ(reports.all(), std::vector<std::string>{"unpublished"});

  server.start();
  ASSERT_TRUE(reports.waitFor({"unpublished", "published"}));
  server.stop();
  ASSERT_TRUE(reports.waitFor({"unpublished", "published", "unpublished"}));
  // Longer than retryInterval, so at least one attempt fails during the outage. The exact list
  // expected below shows that it added no second "unpublished".
  std::this_thread::sleep_for(1500ms);
  server.start();
  EXPECT_TRUE(reports.waitFor({"unpublished", "published", "unpublished", "published"}));
}

TEST(PipeWireCameraSource, CarriesTheOfferedFramesWhileAConsumerReads) {
  PrivatePipeWire server;
  Reports reports;
  PipeWireCameraSource source;
  source.publish(camera, reports.events());
  ASSERT_TRUE(reports.waitFor({"published"}));

  // Frames offered by a 30-a-second timer, as the camera's own timing does.
  std::atomic<bool> offering{true};
  const SampleBuffer frame = solidFrame(200);
  // Sleeping until an absolute time that advances by 33 ms keeps the pace steady whatever send()
  // takes. Frames are also offered while nobody reads.
  std::thread timer([&] {
    for (auto next = std::chrono::steady_clock::now(); offering; std::this_thread::sleep_until(next += 33ms))
      source.send(frame);
  });
  const ImagePlane plane = frame.image.image().plane(0);
  const std::uint64_t expected = testing::pixelChecksum(plane.data, plane.width, plane.height, plane.bytesPerRow);
  // The second round shows that the source can go from idle back to reading for a new consumer
  // without being published again.
  for (int round = 0; round < 2; ++round) {
    {
      PipeWireCapture consumer(camera.name);
      auto received = consumer.next(10s);
      ASSERT_TRUE(received) << round;
      EXPECT_EQ(received->checksum, expected);
      EXPECT_TRUE(received->sharedMemory);
      EXPECT_EQ(reports.all().back(), "reading");
    }
    EXPECT_TRUE(waitUntil([&] { return reports.all().back() == "idle"; }, 10s)) << round;
  }
  // The thread calls into the source, so it is joined before the source goes out of scope.
  offering = false;
  timer.join();
}

}  // namespace
}  // namespace tarnwick
