#pragma once
// A pointer and cursor that tests set.

#include "Platform/Cursor/CursorSource.h"

namespace tarnwick {

class FakeCursorSource final : public CursorSource {
 public:
  std::optional<Point> location;
  std::optional<CursorPicture> cursor;
  std::optional<Point> pointerLocation() override { return location; }
  std::optional<CursorPicture> currentCursor() override { return cursor; }
};

}  // namespace tarnwick
