// The streamer against a real X server and x264: what it captures from the
// screen decodes, through the packets it hands on, to the picture on the
// screen, also after the picture changes.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Base/TaskHandle.h"
#include "Base/ThreadQueue.h"
#include "Platform/Capture/Linux/XcbScreenCapture.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "Platform/Video/Linux/LibavTestDecoder.h"
#include "Platform/Video/Linux/LibavVideoEncoderFactory.h"
#include "TarnwickHost/Streaming/ScreenStreamer.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

// The size of the test window, of the one display reported to the capture and of the picture
// expected back. Each band is a quarter of the width, 160 pixels.
constexpr int width = 640;
constexpr int height = 480;

// Four vertical bands of grey, in `order`.
std::vector<std::uint8_t> bands(const std::array<std::uint8_t, 4>& order) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Scales the column to a band index from 0 to 3 in integers: x = 159 gives 636 / 640 = 0 and
      // x = 160 gives 1, so the last column, 639, still stays inside the array.
      const std::uint8_t g = order[std::size_t(x * 4 / width)];
      std::uint8_t* p = &pixels[(std::size_t(y) * width + std::size_t(x)) * 4];
      p[0] = p[1] = p[2] = g;
      p[3] = 0xFF;
    }
  return pixels;
}

// Full-range grey as limited-range luma, 16 to 235, which is what the decoded picture holds. The
// greys used here map exactly: 0 to 16, 85 to 89, 170 to 162 and 255 to 235.
int videoRangeLuma(int grey) { return 16 + grey * 219 / 255; }

// A window at the root's top left corner, where the capture reads, painted over a connection of
// its own. The display must be reachable, as the constructor uses the setup data straight away.
class Screen {
 public:
  explicit Screen(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {1};  // override-redirect: no window manager needed
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window_);
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    xcb_flush(connection_);
  }
  ~Screen() { xcb_disconnect(connection_); }
  void show(const std::vector<std::uint8_t>& pixels) {
    // In strips, below the request size limit.
    for (int y = 0; y < height; y += 64) {
      const int rows = std::min(64, height - y);
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, width, std::uint16_t(rows), 0,
                    std::int16_t(y), 0, 24, std::uint32_t(width * rows * 4), &pixels[std::size_t(y) * width * 4]);
    }
    // The server works through a connection's requests in order, so once this reply is back the
    // strips before it have been handled too. The reply is the caller's to free.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
};

// Carries packets from the streamer's callback to the test thread; `lock` guards `list`.
struct Packets {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<VideoPacket> list;
  // The count is a running total, not the number of new packets. The predicate is tested under the
  // lock, so packets that came before the call count too; false means ten seconds passed without
  // enough.
  bool waitFor(std::size_t count) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return list.size() >= count; });
  }
};

TEST(ScreenStreamerX11, CapturedPicturesDecodeToTheScreen) {
  // Declared first so that it is destroyed last, after the window's connection and the capture
  // that use it.
  testing::PrivateXServer server;
  Screen screen(server.display());
  const std::array<std::uint8_t, 4> first{0, 85, 170, 255};
  const std::array<std::uint8_t, 4> second{255, 170, 85, 0};
  // Painted before the streamer starts, so that the first packet can only show this order.
  screen.show(bands(first));

  XcbScreenCapture capture(server.display(), [] {
    return std::vector<CaptureDisplay>{{1, 0, 0, width, height, 60, true}};
  });
  LibavVideoEncoderFactory encoders({nullptr, {"libx264"}});
  MemorySettingsStore settings;
  std::vector<std::string> lines;
  std::mutex linesLock;
  // Serves as both log outlets of the streamer. The lock is there because lines may arrive from a
  // thread other than the test's.
  auto log = [&](std::string_view line) {
    std::lock_guard hold(linesLock);
    lines.emplace_back(line);
  };
  Packets packets;
  ScreenStreamerServices services{capture, encoders, settings, log, log, nullptr, nullptr, nullptr};
  ThreadQueue session("session");
  // The requested size is 0 by 0, yet the packets are expected at the display's own width below.
  // The queued-bytes callback reports zero, so no backlog is ever signalled.
  auto making = spawn(session, ScreenStreamer::make(
                                   services, 1u, 0, 0, VideoCodec::h264, 60, [] { return 0; },
                                   [&](const VideoPacket& p) {
                                     std::lock_guard hold(packets.lock);
                                     packets.list.push_back(p);
                                     packets.changed.notify_all();
                                     return true;
                                   }));
  while (!making.isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::shared_ptr<ScreenStreamer> streamer = making.result();
  EXPECT_EQ(lines.front(), "h264 encoder with lowLatency rate control");
  streamer->start();
  // The screen may change only once the first picture is out; otherwise packet 0 could already
  // show the second order and fail its comparison.
  ASSERT_TRUE(packets.waitFor(1));
  screen.show(bands(second));
  // The change, then three refinements of the still picture.
  ASSERT_TRUE(packets.waitFor(5));
  // The session queue runs the stop to its end before the packets are examined.
  auto stopping = spawn(session, streamer->stop());
  while (!stopping.isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::lock_guard hold(packets.lock);
  LibavTestDecoder decoder(EncoderCodec::h264);
  std::optional<DecodedPicture> picture;
  // Every packet goes through the one decoder in order, as the later ones are not keyframes and
  // build on the pictures before them.
  for (std::size_t i = 0; i < packets.list.size(); ++i) {
    const VideoPacket& p = packets.list[i];
    EXPECT_EQ(p.isKeyframe, i == 0) << i;
    EXPECT_EQ(p.width, width);
    EXPECT_LT(p.hostLatencyMicroseconds, 2'000'000u);
    picture = decoder.decode(p.parameterSets, p.data);
    ASSERT_TRUE(picture) << i;
    // Only the first and last pictures are compared. Those between still have to decode, but may
    // not have reached their final quality.
    if (i != 0 && i + 1 != packets.list.size()) continue;
    const auto& expected = i == 0 ? first : second;
    // Samples the middle of each band on row 240, at columns 80, 240, 400 and 560, well away from
    // the edges where compression smears. The tolerance of 6 is far below the gap of 73 between
    // neighbouring greys.
    for (int band = 0; band < 4; ++band)
      EXPECT_NEAR(picture->luma[std::size_t(height / 2) * width + std::size_t(band * width / 4 + width / 8)],
                  videoRangeLuma(expected[std::size_t(band)]), 6)
          << "packet " << i << " band " << band;
  }
}

}  // namespace
}  // namespace tarnwick
