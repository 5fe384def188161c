#pragma once
// The on-screen windows of an X11 desktop: the root window's mapped
// children in stacking order. The desktop's bars (windows of type
// _NET_WM_WINDOW_TYPE_DOCK) are reported at `mainMenuWindowLevel` under
// `WindowList::desktopOwnerName`; other windows at layer 0 under their
// WM_CLASS class. A desktop with no bar at all, mapped or hidden, has no
// menu bar to bring out, so it reports no list.

#include <xcb/xcb.h>

#include <string>

#include "Platform/Input/WindowList.h"

namespace tarnwick {

class X11WindowList final : public WindowList {
 public:
  static constexpr std::int64_t menuBarLayer = 24;

  // Connects to `display` (DISPLAY when empty). Throws Failure<InputError>.
  explicit X11WindowList(const std::string& display = {});
  ~X11WindowList() override;
  X11WindowList(const X11WindowList&) = delete;
  X11WindowList& operator=(const X11WindowList&) = delete;

  std::optional<std::vector<WindowInfo>> onScreenWindows() const override;
  std::int64_t mainMenuWindowLevel() const override { return menuBarLayer; }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t windowType_ = 0;
  xcb_atom_t dockType_ = 0;
};

}  // namespace tarnwick
