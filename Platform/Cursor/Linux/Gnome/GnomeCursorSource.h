#pragma once
// The pointer and cursor of a GNOME Wayland session: what the screen casts'
// cursor metadata last said (Wayland gives no client the pointer's place
// outside its own windows). None while no captured display has the pointer.

#include <memory>

#include "Platform/Cursor/CursorSource.h"
#include "Platform/Mutter/Linux/MutterCursorState.h"

namespace tarnwick {

class GnomeCursorSource final : public CursorSource {
 public:
  explicit GnomeCursorSource(std::shared_ptr<const MutterCursorState> state) : state_(std::move(state)) {}
  std::optional<Point> pointerLocation() override { return state_->location(); }
  std::optional<CursorPicture> currentCursor() override { return state_->picture(); }

 private:
  std::shared_ptr<const MutterCursorState> state_;
};

}  // namespace tarnwick
