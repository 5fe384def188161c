#pragma once
// The desktop's on-screen windows, as far as input injection needs them:
// to tell whether the menu bar (the desktop's top bar) is out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Input/InputEvents.h"

namespace tarnwick {

// One on-screen window. Each entry may be missing, as the desktop may not
// report it.
struct WindowInfo {
  struct Bounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
  };
  std::optional<std::int64_t> layer;
  std::optional<std::string> ownerName;
  std::optional<Bounds> bounds;
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

class WindowList {
 public:
  // The owner name under which the desktop's own bars are reported.
  static constexpr const char* desktopOwnerName = "Window Server";

  virtual ~WindowList() = default;
  // The windows on screen, or none when the desktop gives no list (as a
  // desktop without any menu bar does: there is nothing to bring out).
  virtual std::optional<std::vector<WindowInfo>> onScreenWindows() const = 0;
  // The layer of the desktop's menu bar.
  virtual std::int64_t mainMenuWindowLevel() const = 0;
};

}  // namespace tarnwick
