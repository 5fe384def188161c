#pragma once
// Screen capture on a GNOME Wayland session: each stream is a mutter screen
// cast of the display's monitor (RecordMonitor, on a connection of its own)
// read from its PipeWire stream. The displays are mutter's active monitors,
// unless the caller supplies a lookup; display ids are those of the GNOME
// display system (a hash of the connector).

#include <memory>

#include "Platform/Capture/ScreenCapture.h"

namespace tarnwick {

class MutterCursorState;
class MutterMirrors;

class GnomeScreenCapture final : public ScreenCaptureSystem {
 public:
  // `cursor`, when given, receives the pointer and cursor picture that the
  // streams' metadata reports; `mirrors`, when given, is the record of the
  // display system of the same process (its virtual monitors that show
  // another monitor by capture).
  explicit GnomeScreenCapture(std::shared_ptr<MutterCursorState> cursor = nullptr,
                              CaptureDisplayLookup lookup = nullptr, std::shared_ptr<MutterMirrors> mirrors = nullptr);

  std::vector<CaptureDisplay> shareableDisplays() override;
  std::unique_ptr<CaptureStream> makeStream(const CaptureDisplay& display, const CaptureConfiguration& configuration,
                                            SerialQueue& outputQueue, OutputHandler output,
                                            StopHandler stopped) override;

 private:
  std::shared_ptr<MutterCursorState> cursor_;
  CaptureDisplayLookup lookup_;
  std::shared_ptr<MutterMirrors> mirrors_;
};

}  // namespace tarnwick
