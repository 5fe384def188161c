// Capture from a private X server: a still screen gives its first picture
// only, a change inside the display's rectangle gives a new one, a change
// outside it none.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "Base/Error.h"
#include "Base/ThreadQueue.h"
#include "Platform/Capture/CaptureError.h"
#include "Platform/Capture/Linux/Nv12FrameConverter.h"
#include "Platform/Capture/Linux/ShmScreenGrabber.h"
#include "Platform/Capture/Linux/XcbScreenCapture.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

struct Frames {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  int centreLuma = -1;
  bool waitFor(int n) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return count >= n; });
  }
  int seen() {
    std::lock_guard hold(lock);
    return count;
  }
};

void fill(xcb_connection_t* c, std::uint32_t colour, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND, &colour);
  const xcb_rectangle_t r{x, y, w, h};
  xcb_poly_fill_rectangle(c, root, gc, 1, &r);
  xcb_free_gc(c, gc);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST(XcbScreenCapture, DeliversAPictureWhenTheDisplaysRectangleChanged) {
  testing::PrivateXServer server;
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  fill(c, 0x000000, 0, 0, 320, 240);
  const CaptureDisplay display{1, 0, 0, 320, 240, 60, true};
  XcbScreenCapture capture(server.display(), [&] { return std::vector<CaptureDisplay>{display}; });
  EXPECT_EQ(capture.shareableDisplays(), std::vector<CaptureDisplay>{display});

  Frames frames;
  ThreadQueue output("output");
  CaptureConfiguration configuration;
  configuration.width = 160;  // scaled by half
  configuration.height = 120;
  auto stream = capture.makeStream(
      display, configuration, output,
      [&](const CapturedFrame& frame) {
        ASSERT_TRUE(output.isCurrent());
        ASSERT_EQ(frame.status, CaptureFrameStatus::complete);
        ASSERT_EQ(frame.image.width(), 160u);
        const ImagePlane y = frame.image.plane(0);
        std::lock_guard hold(frames.lock);
        ++frames.count;
        frames.centreLuma = y.data[60 * y.bytesPerRow + 80];
        frames.changed.notify_all();
      },
      [](const CaptureError& error) { ADD_FAILURE() << error.description(); });
  stream->startCapture();
  ASSERT_TRUE(frames.waitFor(1));
  EXPECT_NEAR(frames.centreLuma, 16, 2);

  // Damage from before the stream started may still arrive: wait until it is quiet.
  int quiet = frames.seen();
  do {
    quiet = frames.seen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } while (frames.seen() != quiet);
  fill(c, 0xFFFFFF, 400, 300, 50, 50);  // outside the rectangle
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(frames.seen(), quiet);

  fill(c, 0xFFFFFF, 100, 80, 120, 80);
  ASSERT_TRUE(frames.waitFor(quiet + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard hold(frames.lock);
    EXPECT_NEAR(frames.centreLuma, 235, 2);
  }
  stream->stopCapture();
  const int stopped = frames.seen();
  fill(c, 0x000000, 0, 0, 320, 240);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(frames.seen(), stopped);
  xcb_disconnect(c);
}

// Bands read in turn through two slots give the same NV12 picture as the
// whole rectangle read at once, frame after frame, also after a frame left
// unfinished.
TEST(ShmScreenGrabber, BandsReadInTurnMatchTheWholeRectangle) {
  testing::PrivateXServer server;
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  constexpr int width = 96, height = 70, bands = 6;
  // The grabbers end before the connection does.
  auto whole = std::make_unique<ShmScreenGrabber>(c, root, 10, 20, width, height);
  auto inTurnGrabber = std::make_unique<ShmScreenGrabber>(c, root, 10, 20, width, height, bands, 2);
  ShmScreenGrabber& inTurn = *inTurnGrabber;
  EXPECT_TRUE(inTurn.readsBandsInTurn());
  Nv12FrameConverter converter(width, height, 2);
  for (int frame = 0; frame < 3; ++frame) {
    for (int stripe = 0; stripe < 12; ++stripe)  // a different stripe pattern each frame
      fill(c, std::uint32_t(0x102030 * (stripe + frame + 1)) & 0xFFFFFF, 0, std::int16_t(stripe * 8), 400, 8);
    if (frame == 1) {  // a frame left after its first band
      inTurn.request(bands);
      inTurn.finishStrip(0);
    }
    auto expected = converter.acquire();
    auto actual = converter.acquire();
    ASSERT_TRUE(expected && actual);
    ASSERT_TRUE(converter.convertRows(whole->grab(), 0, height, *expected));
    inTurn.request(bands);
    ASSERT_EQ(inTurn.strips(), bands);
    std::int32_t rows = 0;
    for (int k = 0; k < inTurn.strips(); ++k) {
      const auto [top, bottom] = inTurn.finishStrip(k);
      EXPECT_EQ(top, rows);
      rows = bottom;
      ASSERT_TRUE(converter.convertBand(inTurn.bandPicture(k), top, *actual));
    }
    EXPECT_EQ(rows, height);
    for (int plane = 0; plane < 2; ++plane) {
      const ImagePlane a = expected->plane(std::size_t(plane)), b = actual->plane(std::size_t(plane));
      for (std::size_t y = 0; y < a.height; ++y)
        ASSERT_EQ(std::memcmp(a.data + y * a.bytesPerRow, b.data + y * b.bytesPerRow, a.width * (plane ? 2 : 1)), 0)
            << "frame " << frame << " plane " << plane << " row " << y;
    }
  }
  EXPECT_THROW(inTurn.picture(), Failure<CaptureError>);
  whole.reset();
  inTurnGrabber.reset();
  xcb_disconnect(c);
}

}  // namespace
}  // namespace tarnwick
