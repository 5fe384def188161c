// The PipeWire camera source against a private PipeWire server with
// WirePlumber, read by a PipeWire capture stream.

#include <gtest/gtest.h>

#include <array>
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

const testing::QuadrantColours quadrantColours{{{200, 40, 40}, {40, 180, 60}, {50, 60, 210}, {128, 128, 128}}};

SampleBuffer quadrantFrame() {
  auto image = SharedImage::make(PixelFormat::bgra, 1280, 720, [&](const ImageBuffer& canvas) {
    const ImagePlane plane = canvas.plane(0);
    testing::drawQuadrants(plane.data, plane.width, plane.height, plane.bytesPerRow, quadrantColours);
    return true;
  });
  return SampleBuffer{*image, {1, 30}, {1, 30}};
}

// Frames offered by a 30-a-second timer, as the camera's own timing does.
class Offering {
 public:
  Offering(CameraSourcePublisher& source, SampleBuffer frame)
      : thread_([this, &source, frame = std::move(frame)] {
          for (auto next = std::chrono::steady_clock::now(); offering_; std::this_thread::sleep_until(next += 33ms))
            source.send(frame);
        }) {}
  ~Offering() {
    offering_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> offering_{true};
  std::thread thread_;
};

TEST(PipeWireCameraSource, EachFormatAConsumerAsksForCarriesThePicturesColours) {
  using Format = PipeWireCapture::Format;
  struct Case {
    Format format;
    std::size_t bytes;  // packed, as consumers that take the buffer as one block require
  };
  const Case cases[] = {{Format::bgrx, 1280 * 720 * 4},
                        {Format::nv12, 1280 * 720 * 3 / 2},
                        {Format::i420, 1280 * 720 * 3 / 2},
                        {Format::yuy2, 1280 * 720 * 2}};
  PrivatePipeWire server;
  Reports reports;
  PipeWireCameraSource source;
  source.publish(camera, reports.events());
  ASSERT_TRUE(reports.waitFor({"published"}));
  Offering offering(source, quadrantFrame());

  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    // The node's format stays agreed while a consumer reads; each case
    // starts once the previous consumer has gone.
    ASSERT_TRUE(waitUntil([&] { return reports.all().back() != "reading"; }, 10s));
    PipeWireCapture consumer(camera.name, PipeWireCapture::Reading::returnsBuffers, c.format);
    auto received = consumer.next(10s);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->width, 1280u);
    EXPECT_EQ(received->height, 720u);
    EXPECT_EQ(received->bytes, c.bytes);
    EXPECT_TRUE(received->sharedMemory);
    for (std::size_t q = 0; q < 4; ++q) {
      const PipeWireCapture::Colour& mean = received->quadrantMeans[q];
      // Video-range YUV rounds each component by a step or two.
      EXPECT_NEAR(mean.red, quadrantColours[q][0], 3.0) << "quadrant " << q;
      EXPECT_NEAR(mean.green, quadrantColours[q][1], 3.0) << "quadrant " << q;
      EXPECT_NEAR(mean.blue, quadrantColours[q][2], 3.0) << "quadrant " << q;
    }
  }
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

  const SampleBuffer frame = solidFrame(200);
  Offering offering(source, frame);
  const ImagePlane plane = frame.image.image().plane(0);
  const std::uint64_t expected = testing::pixelChecksum(plane.data, plane.width, plane.height, plane.bytesPerRow);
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
}

}  // namespace
}  // namespace tarnwick
