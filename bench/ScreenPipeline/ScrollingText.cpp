/*
 * Covers the measured region with a window of text that scrolls at a fixed rate, giving both sides
 * the same steady load. The constructor uploads the page to a pixmap once, and a thread then just
 * copies a moving section of it to the window. stop() ends that thread, and the connection it
 * draws on is closed afterwards.
 */
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/ScreenPipeline/ScreenPipeline.h"
#include "tests/Support/TextPage.h"

namespace tarnwick::bench {

struct ScrollingText::State {
  xcb_connection_t* connection = nullptr;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

ScrollingText::ScrollingText(const Region& region) : state_(new State) {
  xcb_connection_t* c = state_->connection = xcb_connect(region.display.c_str(), nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int w = region.width, h = region.height;
  const xcb_window_t window = xcb_generate_id(c);
  // Override-redirect keeps a window manager from moving or framing the window.
  const std::uint32_t values[] = {1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(region.x), std::int16_t(region.y),
                    std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, window);
  const xcb_pixmap_t page = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, page, window, std::uint16_t(w), std::uint16_t(2 * h));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  // The page twice, so every scroll offset shows a full screen.
  const std::vector<std::uint8_t> pixels = testing::textPage(w, h);
  for (int copy = 0; copy < 2; ++copy)
    for (int y = 0; y < h; y += 32) {
      // Strips keep each request small: 32 rows of 2420 pixels are 309,760 bytes. With 1668 rows
      // the last strip has 4.
      const int rows = std::min(32, h - y);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, page, gc, std::uint16_t(w), std::uint16_t(rows), 0,
                    std::int16_t(copy * h + y), 0, screen->root_depth, std::uint32_t(w * rows * 4),
                    &pixels[std::size_t(y) * w * 4]);
    }
  // Waiting for a reply makes sure the server has handled the uploads before scrolling starts.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  state_->thread = std::thread([state = state_, window, page, gc, w, h] {
    int offset = 0;
    auto due = std::chrono::steady_clock::now();
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / frameRate);
    while (!state->stopping) {
      xcb_copy_area(state->connection, page, window, gc, 0, std::int16_t(offset), 0, 0, std::uint16_t(w),
                    std::uint16_t(h));
      xcb_flush(state->connection);
      // Wrapping at h shows no jump, because the second copy starts there.
      offset = (offset + rowsPerFrame) % h;
      // Advancing the due time by a fixed step keeps late wake-ups from adding up.
      due += interval;
      std::this_thread::sleep_until(due);
    }
  });
}

void ScrollingText::stop() {
  // Makes a second call harmless; the destructor calls this too.
  if (!state_->thread.joinable()) return;
  state_->stopping = true;
  state_->thread.join();
}

ScrollingText::~ScrollingText() {
  stop();
  xcb_disconnect(state_->connection);
  delete state_;
}

}  // namespace tarnwick::bench
