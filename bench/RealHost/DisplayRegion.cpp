/*
 * Opens a connection of its own, walks the CRTCs in the current RandR resources and returns the
 * position of the first match; a failed connection, no resources or no match gives nullopt.
 */
#include "bench/RealHost/DisplayRegion.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace tarnwick::bench {

std::optional<Region> displayRegion(const std::string& display, int width, int height) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    // xcb_connect() returns an object even on failure, and that must be released too.
    xcb_disconnect(c);
    return std::nullopt;
  }
  std::optional<Region> found;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* resources =
      xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr);
  if (resources) {
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources);
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources);
    for (int i = 0; i < count && !found; ++i) {
      auto* info =
          xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp), nullptr);
      if (info && info->mode != XCB_NONE && info->width == width && info->height == height)
        found = Region{display, info->x, info->y, width, height};
      // XCB replies are the caller's to free; free() accepts the null of a failed one.
      std::free(info);
    }
    std::free(resources);
  }
  xcb_disconnect(c);
  return found;
}

}  // namespace tarnwick::bench
