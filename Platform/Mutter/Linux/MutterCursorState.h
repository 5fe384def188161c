#pragma once
// The pointer and cursor picture as the GNOME session's screen casts report
// them (their cursor metadata): the capture streams write, the cursor
// source reads. mutter tells a stream where the pointer is only while it is
// over that stream's monitor, so the location is known while a captured
// display has it. Safe to use from any thread.

#include <mutex>
#include <optional>

#include "Platform/Cursor/CursorSource.h"

namespace tarnwick {

class MutterCursorState {
 public:
  // The pointer at (x, y) in global coordinates, over the display with `displayID`.
  void pointerAt(std::uint32_t displayID, double x, double y) {
    std::lock_guard guard(mutex_);
    display_ = displayID;
    location_ = CursorSource::Point{x, y};
  }
  // The pointer left that display (nothing happens if another has it now).
  void pointerLeft(std::uint32_t displayID) {
    std::lock_guard guard(mutex_);
    if (display_ == displayID) location_.reset();
  }
  void pictureChanged(CursorPicture picture) {
    std::lock_guard guard(mutex_);
    picture_ = std::move(picture);
  }
  std::optional<CursorSource::Point> location() const {
    std::lock_guard guard(mutex_);
    return location_;
  }
  std::optional<CursorPicture> picture() const {
    std::lock_guard guard(mutex_);
    return picture_;
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t display_ = 0;                      // guarded by mutex_
  std::optional<CursorSource::Point> location_{};  // guarded by mutex_
  std::optional<CursorPicture> picture_{};         // guarded by mutex_
};

}  // namespace tarnwick
