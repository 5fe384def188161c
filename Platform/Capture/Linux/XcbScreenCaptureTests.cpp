// Capture from a private X server: a still screen gives its first picture
// only, a change inside the display's rectangle gives a new one, a change
// outside it none; a virtual display mirroring a display of another shape
// shows it fitted in with black bars.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Base/Error.h"
#include "Base/ThreadQueue.h"
#include "Platform/Capture/CaptureError.h"
#include "Platform/Capture/Linux/Nv12FrameConverter.h"
#include "Platform/Capture/Linux/ShmScreenGrabber.h"
#include "Platform/Capture/Linux/XcbScreenCapture.h"
#include "Platform/Display/Linux/RandrDisplaySystem.h"
#include "Platform/Display/MirrorFit.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

// Carries results from the output queue to the test's thread; the lock guards both numbers, and
// changed is signalled after each frame.
struct Frames {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  int centreLuma = -1;
  bool waitFor(int n) {
    std::unique_lock hold(lock);
    // The predicate covers frames that arrived before the wait began as well as spurious wake-ups.
    // False after ten seconds without enough frames.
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
  // A request with a reply forces a round trip: when it returns, the server has processed the
  // drawing before it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

TEST(XcbScreenCapture, DeliversAPictureWhenTheDisplaysRectangleChanged) {
  testing::PrivateXServer server;
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  fill(c, 0x000000, 0, 0, 320, 240);
  const CaptureDisplay display{1, 0, 0, 320, 240, 60, true};
  // The lookup supplies the display, so its rectangle can be smaller than the private server's
  // screen.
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
        // Row 60, column 80: the centre of the 160 by 120 picture.
        frames.centreLuma = y.data[60 * y.bytesPerRow + 80];
        frames.changed.notify_all();
      },
      [](const CaptureError& error) { ADD_FAILURE() << error.description(); });
  stream->startCapture();
  ASSERT_TRUE(frames.waitFor(1));
  // Video range puts black at luma 16 and white at 235; the tolerance allows for rounding.
  EXPECT_NEAR(frames.centreLuma, 16, 2);

  // Damage from before the stream started may still arrive: wait until it is quiet.
  int quiet = frames.seen();
  // Ends once 300 ms pass without a new frame, so the counts compared below start from a settled
  // value.
  do {
    quiet = frames.seen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } while (frames.seen() != quiet);
  fill(c, 0xFFFFFF, 400, 300, 50, 50);  // outside the rectangle
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(frames.seen(), quiet);

  // Halved by the scaling, this covers columns 50 to 110 and rows 40 to 80 of the delivered
  // picture, which includes the sampled centre.
  fill(c, 0xFFFFFF, 100, 80, 120, 80);
  ASSERT_TRUE(frames.waitFor(quiet + 1));
  // One fill may be reported in more than one step; the pause lets a further frame arrive before
  // the luma is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard hold(frames.lock);
    EXPECT_NEAR(frames.centreLuma, 235, 2);
  }
  stream->stopCapture();
  const int stopped = frames.seen();
  // Changes the whole rectangle, so a stream still running would deliver another frame and raise
  // the count.
  fill(c, 0x000000, 0, 0, 320, 240);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(frames.seen(), stopped);
  xcb_disconnect(c);
}

// Waits for a picture of a stream that passes a check (run on the output queue).
struct Pictures {
  std::mutex lock;
  std::condition_variable changed;
  std::function<bool(const ImageBuffer&)> wanted;
  bool seen = false;
  void take(const CapturedFrame& frame) {
    if (frame.status != CaptureFrameStatus::complete) return;
    std::lock_guard hold(lock);
    if (!seen && wanted && wanted(frame.image)) {
      seen = true;
      changed.notify_all();
    }
  }
  bool waitFor(std::function<bool(const ImageBuffer&)> check) {
    std::unique_lock hold(lock);
    wanted = std::move(check);
    seen = false;
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return seen; });
  }
};

int luma(const ImageBuffer& picture, std::int32_t x, std::int32_t y) {
  const ImagePlane plane = picture.plane(0);
  return plane.data[std::size_t(y) * plane.bytesPerRow + std::size_t(x)];
}

// Video-range luma of the colours filled in below.
constexpr int black = 16, red = 82, green = 145, blue = 41, white = 235;

// A picture of the given size whose four quadrants of `area` show red,
// green, blue and white, and that is black outside the area.
bool showsQuadrantsIn(const ImageBuffer& p, std::int32_t width, std::int32_t height, const MirrorFit& area) {
  if (p.width() != std::size_t(width) || p.height() != std::size_t(height)) return false;
  const auto near = [](int value, int expected) { return std::abs(value - expected) <= 3; };
  const std::int32_t qw = area.width / 4, qh = area.height / 4;
  const int quadrants[2][2] = {{red, green}, {blue, white}};
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 2; ++column)
      if (!near(luma(p, area.x + qw * (1 + 2 * column), area.y + qh * (1 + 2 * row)), quadrants[row][column]))
        return false;
  // Just inside the area's edges, and the bars just outside and far out.
  if (!near(luma(p, area.x + 2, area.y + 2), red) ||
      !near(luma(p, area.x + area.width - 3, area.y + area.height - 3), white))
    return false;
  const std::int32_t xs[] = {0, area.x - 2, area.x + area.width + 1, width - 1};
  const std::int32_t ys[] = {0, area.y - 2, area.y + area.height + 1, height - 1};
  for (std::int32_t y : ys)
    for (std::int32_t x : {std::int32_t(2), width / 2, width - 3})
      if (y >= 0 && y < height && (y < area.y || y >= area.y + area.height) && !near(luma(p, x, y), black))
        return false;
  for (std::int32_t x : xs)
    for (std::int32_t y : {std::int32_t(2), height / 2, height - 3})
      if (x >= 0 && x < width && (x < area.x || x >= area.x + area.width) && !near(luma(p, x, y), black)) return false;
  return true;
}

CaptureDisplay captureDisplay(DisplaySystem& displays, DisplayID id) {
  const auto area = displays.captureArea(id);
  if (!area) return {};
  const auto rect = [](const DisplayRect& r) {
    return CaptureRect{r.x, r.y, std::int32_t(r.width), std::int32_t(r.height)};
  };
  const CaptureRect bounds = rect(area->rootBounds);
  std::optional<CaptureRect> shown;
  if (area->shownRootBounds) shown = rect(*area->shownRootBounds);
  return {id, bounds.x, bounds.y, bounds.width, bounds.height, area->refreshRate, false, shown};
}

// A virtual display mirroring a 1920 × 1080 display of another shape shows
// it fitted in whole: 2420 × 1668 at 2420 × 1360 from row 154, black above
// and below; 2560 × 1080 at 1920 × 1080 from column 320, black at the sides,
// where the bars reach over the display beside it. Once the mirroring ends
// it shows its own area whole again.
TEST(XcbScreenCapture, AMirrorOfAnotherShapeShowsItsSourceFittedInWithBlackBars) {
  testing::PrivateXServer server;
  auto displays = RandrDisplaySystem::connect(server.display());
  ASSERT_TRUE(displays);
  auto source = displays->createVirtualDisplay({.name = "Source", .vendorID = virtualDisplayVendor});
  ASSERT_TRUE(source && source->apply({.hiDPI = false, .width = 1920, .height = 1080, .refreshRate = 60}));
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  const auto fillQuadrants = [&](const DisplayRect& r) {
    const auto w = std::uint16_t(r.width / 2), h = std::uint16_t(r.height / 2);
    const auto x = std::int16_t(r.x), y = std::int16_t(r.y);
    fill(c, 0xFF0000, x, y, w, h);
    fill(c, 0x00FF00, std::int16_t(x + w), y, w, h);
    fill(c, 0x0000FF, x, std::int16_t(y + h), w, h);
    fill(c, 0xFFFFFF, std::int16_t(x + w), std::int16_t(y + h), w, h);
  };
  const struct {
    std::int32_t width, height;
    MirrorFit fitted;
  } cases[] = {{2420, 1668, {0, 154, 2420, 1360}}, {2560, 1080, {320, 0, 1920, 1080}}};
  for (const auto& mirrorCase : cases) {
    SCOPED_TRACE(::testing::Message() << mirrorCase.width << "x" << mirrorCase.height);
    ASSERT_EQ(MirrorFit::of(1920, 1080, mirrorCase.width, mirrorCase.height), mirrorCase.fitted);
    auto mirrorDisplay = displays->createVirtualDisplay({.name = "Mirror", .vendorID = virtualDisplayVendor});
    ASSERT_TRUE(mirrorDisplay &&
                mirrorDisplay->apply(
                    {.hiDPI = false, .width = mirrorCase.width, .height = mirrorCase.height, .refreshRate = 60}));
    const DisplayID v = mirrorDisplay->displayID();
    auto mirror = displays->beginConfiguration();
    mirror->configureMirror(v, source->displayID());
    ASSERT_EQ(mirror->complete(), 0);
    // Everything white but the mirrored display's quadrants.
    fill(c, 0xFFFFFF, 0, 0, 8000, 4000);
    fillQuadrants(displays->state(source->displayID())->rootBounds);

    CaptureConfiguration configuration;
    configuration.width = mirrorCase.width;
    configuration.height = mirrorCase.height;
    ThreadQueue output("output");
    Pictures pictures;
    XcbScreenCapture capture(server.display());
    auto stream = capture.makeStream(
        captureDisplay(*displays, v), configuration, output, [&](const CapturedFrame& f) { pictures.take(f); },
        [](const CaptureError& error) { ADD_FAILURE() << error.description(); });
    stream->startCapture();
    EXPECT_TRUE(pictures.waitFor([&](const ImageBuffer& p) {
      return showsQuadrantsIn(p, mirrorCase.width, mirrorCase.height, mirrorCase.fitted);
    }));
    stream->stopCapture();

    auto end = displays->beginConfiguration();
    end->configureMirror(v, 0);
    ASSERT_EQ(end->complete(), 0);
    const DisplayRect own = displays->state(v)->rootBounds;
    ASSERT_EQ(own.width, mirrorCase.width);
    fillQuadrants(own);
    auto ownStream = capture.makeStream(
        captureDisplay(*displays, v), configuration, output, [&](const CapturedFrame& f) { pictures.take(f); },
        [](const CaptureError& error) { ADD_FAILURE() << error.description(); });
    ownStream->startCapture();
    EXPECT_TRUE(pictures.waitFor([&](const ImageBuffer& p) {
      return showsQuadrantsIn(p, mirrorCase.width, mirrorCase.height,
                              MirrorFit{0, 0, mirrorCase.width, mirrorCase.height});
    }));
    ownStream->stopCapture();
  }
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
