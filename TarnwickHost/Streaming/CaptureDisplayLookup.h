#pragma once
// The displays screen capture can read, from the display system: every
// active online display with its area of the root window.

#include "Platform/Capture/ScreenCapture.h"
#include "Platform/Display/DisplaySystem.h"

namespace tarnwick {

// `displays` must outlive the lookup.
CaptureDisplayLookup captureDisplayLookup(DisplaySystem& displays);

}  // namespace tarnwick
