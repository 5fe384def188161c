// The pointer and cursor of a private X server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "Platform/Cursor/Linux/XFixesCursorSource.h"
#include "tests/Support/PrivateXServer.h"

namespace tarnwick {
namespace {

TEST(XFixesCursorSource, ReportsThePointerInGlobalCoordinatesAndTheCursorPicture) {
  // Declared first so that it outlives the cursor sources, which are destroyed in reverse order.
  testing::PrivateXServer server(testing::PrivateXServer::Kind::framebuffer);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 300, 200);
  // A round trip: it flushes the buffered warp, and the reply arrives only after the server has
  // handled it. Without it, the sources' separate connections could still see the old position.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  XFixesCursorSource plain;
  auto location = plain.pointerLocation();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->x, 300);
  EXPECT_EQ(location->y, 200);
  XFixesCursorSource shifted([] { return CursorSource::Point{100, 50}; });
  EXPECT_EQ(shifted.pointerLocation()->x, 200);
  EXPECT_EQ(shifted.pointerLocation()->y, 150);

  auto cursor = plain.currentCursor();
  ASSERT_TRUE(cursor);
  EXPECT_GT(cursor->width, 0);
  EXPECT_EQ(cursor->pixels.size(), std::size_t(cursor->width * cursor->height * 4));
  // Every fourth byte from index 3 is alpha. One fully opaque pixel is enough to show that the
  // picture isn't blank.
  bool anyOpaque = false;
  for (std::size_t i = 3; i < cursor->pixels.size(); i += 4) anyOpaque |= cursor->pixels[i] == 255;
  EXPECT_TRUE(anyOpaque);
  xcb_disconnect(c);
}

}  // namespace
}  // namespace tarnwick
