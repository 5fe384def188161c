/*
 * Polls the root window's children and describes the visible ones, telling the desktop's bars from
 * ordinary windows. The constructor connects, picks the screen and looks up the two atoms that
 * every later query compares against. Each query sends four requests per child, then collects the
 * replies in the same order, which keeps the server's stacking order, bottom window first.
 */
#include "Platform/Input/Linux/X11WindowList.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Base/Error.h"
#include "Platform/Input/InputError.h"

namespace tarnwick {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> take(T* reply) {
  return Reply<T>(reply, &std::free);
}

// The 0 asks the server to create a name it doesn't know yet, so XCB_ATOM_NONE here means the
// request failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto reply = take(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

X11WindowList::X11WindowList(const std::string& display) {
  int screenNumber = 0;
  connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    // A failed xcb connection must still be released, and the destructor doesn't run when a
    // constructor throws.
    xcb_disconnect(connection_);
    raise(InputError::noDisplay(display));
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Steps to the screen the display name selects, stopping at the last one so that `data` stays
  // valid.
  for (int i = 0; i < screenNumber && screens.rem > 1; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
  windowType_ = atom(connection_, "_NET_WM_WINDOW_TYPE");
  dockType_ = atom(connection_, "_NET_WM_WINDOW_TYPE_DOCK");
}

X11WindowList::~X11WindowList() { xcb_disconnect(connection_); }

std::optional<std::vector<WindowInfo>> X11WindowList::onScreenWindows() const {
  auto tree = take(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());

  // All requests first, then the replies: one round trip per poll.
  struct Pending {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_get_property_cookie_t type;
    xcb_get_property_cookie_t wmClass;
  };
  std::vector<Pending> pending;
  pending.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const xcb_window_t w = children[i];
    // Property lengths count 4-byte units: up to 32 atoms of window type and 1024 bytes of
    // WM_CLASS.
    pending.push_back({xcb_get_window_attributes(connection_, w), xcb_get_geometry(connection_, w),
                       xcb_get_property(connection_, 0, w, windowType_, XCB_ATOM_ATOM, 0, 32),
                       xcb_get_property(connection_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256)});
  }

  bool desktopHasBars = false;
  std::vector<WindowInfo> windows;
  for (const auto& p : pending) {
    // A window may vanish between the tree query and these requests; its replies are then null,
    // which the checks below allow for. All four are collected before any `continue`, so none is
    // left waiting in the connection.
    auto attributes = take(xcb_get_window_attributes_reply(connection_, p.attributes, nullptr));
    auto geometry = take(xcb_get_geometry_reply(connection_, p.geometry, nullptr));
    auto type = take(xcb_get_property_reply(connection_, p.type, nullptr));
    auto wmClass = take(xcb_get_property_reply(connection_, p.wmClass, nullptr));
    bool isBar = false;
    // A missing property has format 0, so it fails this test and the window is no bar.
    if (type && type->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
      const int n = xcb_get_property_value_length(type.get()) / 4;
      for (int i = 0; i < n; ++i) isBar = isBar || atoms[i] == dockType_;
    }
    // Must come before the visibility test: a hidden bar is left out of the list but still proves
    // that the desktop has one.
    desktopHasBars = desktopHasBars || isBar;
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
      continue;
    WindowInfo info;
    if (geometry)
      info.bounds = WindowInfo::Bounds{static_cast<double>(geometry->x), static_cast<double>(geometry->y),
                                       static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    if (isBar) {
      info.layer = menuBarLayer;
      info.ownerName = desktopOwnerName;
    } else {
      info.layer = 0;
      if (wmClass && wmClass->format == 8) {
        // WM_CLASS holds the instance and the class, each ending in a NUL.
        const char* value = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
        // The length is passed explicitly because the value contains NULs. "xterm\0XTerm\0" splits
        // at 5 and yields "XTerm"; with no NUL the owner name stays unset.
        const std::string both(value, static_cast<std::size_t>(xcb_get_property_value_length(wmClass.get())));
        const auto split = both.find('\0');
        if (split != std::string::npos) info.ownerName = std::string(both.c_str() + split + 1);
      }
    }
    windows.push_back(std::move(info));
  }
  // Without a bar, the windows gathered above are dropped.
  if (!desktopHasBars) return std::nullopt;
  return windows;
}

}  // namespace tarnwick
