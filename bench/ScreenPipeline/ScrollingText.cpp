/*
 * Gives the benchmark a screen whose content moves each frame, at little cost to the process
 * drawing it. The page is drawn once in memory and uploaded twice, one copy below the other, into
 * a server-side pixmap. A thread then copies a window-sized part of it at a growing offset, so
 * each frame costs one small request. The thread shares the connection and a stop flag with the
 * owner through State, and it must be joined before either is released.
 */
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "bench/ScreenPipeline/ScreenPipeline.h"

namespace tarnwick::bench {

namespace {

// A page of mock source code: a gutter, lines 18 rows apart of words in a
// 7 x 10 cell font whose glyphs are fixed pseudo-random 5 x 8 bitmaps.
std::vector<std::uint8_t> textPage(int width, int height) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4, 0xFF);
  // The fixed seed gives the same page on each run, so runs encode the same content.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::uint64_t glyphs[64];
  // A glyph needs 5 * 8 = 40 bits, so the upper 24 of the 64 are not used.
  for (auto& g : glyphs) g = (std::uint64_t(next()) << 32) | next();
  auto put = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::uint8_t* p = &pixels[(std::size_t(y) * width + std::size_t(x)) * 4];
    p[0] = b, p[1] = g, p[2] = r, p[3] = 0xFF;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 60; ++x) put(x, y, 0xE8, 0xE4, 0xE0);
  // The bound keeps a line's glyph rows, 4 to 11 below its top, inside the page: a height of 1668
  // holds 92 lines.
  for (int line = 0; line * 18 + 14 < height; ++line) {
    int x = 70 + int(next() % 8) * 28;
    const int end = 300 + int(next() % 2000);
    while (x < std::min(end, width - 8)) {
      const int letters = 2 + int(next() % 8);
      const std::uint8_t shade = next() % 3 == 0 ? 0x90 : 0x20;
      for (int c = 0; c < letters && x < width - 8; ++c, x += 7) {
        const std::uint64_t glyph = glyphs[next() % 64];
        // Bits run row by row from the lowest: row 2, column 3 is bit 2 * 5 + 3 = 13.
        for (int gy = 0; gy < 8; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if (glyph >> (gy * 5 + gx) & 1) put(x + gx, line * 18 + 4 + gy, shade, 0x20, 0x20);
      }
      x += 7;
    }
  }
  return pixels;
}

}  // namespace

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
  const std::vector<std::uint8_t> pixels = textPage(w, h);
  // Strips of 32 rows keep a request at 309,760 bytes for a 2420-pixel width, where the whole page
  // would be about 16 MB. At 1668 rows the last strip has 4.
  for (int copy = 0; copy < 2; ++copy)
    for (int y = 0; y < h; y += 32) {
      const int rows = std::min(32, h - y);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, page, gc, std::uint16_t(w), std::uint16_t(rows), 0,
                    std::int16_t(copy * h + y), 0, screen->root_depth, std::uint32_t(w * rows * 4),
                    &pixels[std::size_t(y) * w * 4]);
    }
  // The reply comes only after the server has handled the requests before it, so the page is
  // complete before scrolling starts.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  state_->thread = std::thread([state = state_, window, page, gc, w, h] {
    int offset = 0;
    auto due = std::chrono::steady_clock::now();
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / frameRate);
    while (!state->stopping) {
      xcb_copy_area(state->connection, page, window, gc, 0, std::int16_t(offset), 0, 0, std::uint16_t(w),
                    std::uint16_t(h));
      xcb_flush(state->connection);
      // Wraps below h, so the copied rows end within the 2 * h of the pixmap. At 6 rows a frame,
      // 1668 rows repeat after 278 frames.
      offset = (offset + rowsPerFrame) % h;
      due += interval;
      std::this_thread::sleep_until(due);
    }
  });
}

// May be called again, as the destructor does: after the join the thread is no longer joinable and
// the call returns at once.
void ScrollingText::stop() {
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
