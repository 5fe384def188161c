#pragma once
// Plans a display configuration (mirrors and origins asked of a
// DisplayConfiguration) against the arrangement a backend read from its
// display server: where every picture goes, which monitor areas move, which
// mirror records to keep, and which display becomes the main one. Pure: no
// server is touched, so the backend snapshots, plans and then commits.
//
// Ids are the server's own (outputs, CRTCs, modes: RandR on X11). Outputs
// that show a picture sit on a CRTC with a mode; a mirror shows its source's
// mode at its source's origin and remembers its mode and offset from before,
// which it gets back when mirroring ends. Monitors without outputs are areas
// of the screen that can move but neither show nor give a picture. After the
// plan the arrangement's top-left corner is at (0, 0) of the screen.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Display/DisplaySystem.h"

namespace tarnwick {

struct DisplayLayoutPlan {
  // Where a mirror stood before it mirrored: its mode and its offset from the source.
  struct MirrorRecord {
    DisplayID source = 0;
    std::uint32_t previousMode = 0;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    friend bool operator==(const MirrorRecord&, const MirrorRecord&) = default;
  };
  struct Output {
    DisplayID id = 0;
    // The CRTC showing its picture and that CRTC's mode and position, when it shows one.
    std::uint32_t crtc = 0;
    std::uint32_t mode = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool showsPicture() const { return crtc != 0 && mode != 0; }
    // The record of its mirroring, when it mirrors now (its CRTC at its source's origin).
    std::optional<MirrorRecord> mirror{};
    // Whether a mirror record is stored for it at all (possibly stale).
    bool hasMirrorRecord = false;
    std::vector<std::uint32_t> modes{};  // the modes it offers
    std::vector<std::uint32_t> crtcs{};  // the CRTCs it can use
  };
  struct Monitor {
    DisplayID id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
  };
  struct Crtc {
    std::uint32_t id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t mode = 0;  // 0: off
    std::vector<DisplayID> outputs;
    friend bool operator==(const Crtc&, const Crtc&) = default;
  };
  // What the server shows now, in its own (screen) coordinates.
  struct Arrangement {
    std::vector<Output> outputs;
    std::vector<Monitor> monitors;
    std::vector<Crtc> crtcs;
    // The main display's top-left corner, the origin of global coordinates.
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    DisplayID primaryOutput = 0;
  };
  // What a configuration asks for, in the order it was asked.
  struct Request {
    std::vector<std::pair<DisplayID, DisplayID>> mirrors{};                // display, source (0: stop mirroring)
    std::map<DisplayID, std::pair<std::int32_t, std::int32_t>> origins{};  // global coordinates
  };

  // The CRTCs whose setting changes (mode 0 switches one off), in screen coordinates.
  std::map<std::uint32_t, Crtc> crtcs;
  // Every monitor's area afterwards, and which of them moved or changed primary.
  std::vector<Monitor> monitors;
  std::vector<DisplayID> changedMonitors;
  // Modes an output must be given before the CRTCs change (a mirror shows its source's).
  std::vector<std::pair<DisplayID, std::uint32_t>> addedModes;
  // Mirror records to store, and outputs whose stored record goes.
  std::vector<std::pair<DisplayID, MirrorRecord>> mirrorRecords;
  std::vector<DisplayID> clearedMirrorRecords;
  // Outputs that stopped mirroring: their modes no CRTC shows may go.
  std::vector<DisplayID> unmirrored;
  // The output to make primary, when the main display moves to another output.
  std::optional<DisplayID> primaryOutput;

  // The plan, or none when the request cannot be met (an unknown display, a
  // monitor asked to mirror or be mirrored, a mirror of itself or of a
  // display without a picture, no free CRTC for a new mirror).
  static std::optional<DisplayLayoutPlan> make(const Arrangement& now, const Request& request);
};

}  // namespace tarnwick
