#pragma once
// The display system as the host's display code sees it: the online displays
// with their place, mode and roles, one configuration transaction at a time
// (mirroring and origins), and virtual displays made from a descriptor.
//
// Coordinates are global: the main display stands at (0, 0) and the others
// keep their places relative to it. Root-window coordinates, which capture
// needs, are given beside them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

using DisplayID = std::uint32_t;

// Vendor number of the host's own virtual displays.
inline constexpr std::uint32_t virtualDisplayVendor = 0x4D52;

struct DisplayRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

struct DisplayMode {
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  double refreshRate = 0;  // Hz; 0 when unknown
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// What the system reports of one display.
struct DisplayState {
  bool isOnline = false;
  bool isActive = false;  // online and showing a picture
  bool isBuiltin = false;
  std::uint32_t vendor = 0;
  DisplayID mirrors = 0;   // the display this one mirrors; 0 for none
  DisplayRect bounds;      // global coordinates
  DisplayRect rootBounds;  // the same area in root-window coordinates
  std::optional<DisplayMode> mode{};
  // The part of rootBounds that holds a picture, when only part does: a
  // virtual display mirroring a display of another shape covers its source's
  // area widened by black bars, and this is the source's area.
  std::optional<DisplayRect> shownRootBounds{};
  friend bool operator==(const DisplayState&, const DisplayState&) = default;
};

// One change of the arrangement. Nothing changes until complete(), which
// applies everything at once for the login session only (never permanently).
class DisplayConfiguration {
 public:
  virtual ~DisplayConfiguration() = default;
  // `display` shows the picture of `source`; source 0 ends its mirroring.
  virtual void configureMirror(DisplayID display, DisplayID source) = 0;
  // Moves `display`'s top-left corner to (x, y) in global coordinates.
  virtual void configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) = 0;
  // 0 when the system accepted the arrangement, else the system's status;
  // a refused arrangement leaves the displays as they were.
  virtual int complete() = 0;
};

// How a virtual display presents itself.
struct VirtualDisplayDescriptor {
  std::string name{};
  std::uint32_t maxPixelsWide = 0;
  std::uint32_t maxPixelsHigh = 0;
  double widthMillimetres = 0;
  double heightMillimetres = 0;
  std::uint32_t vendorID = 0;
  std::uint32_t productID = 0;
  std::uint32_t serialNumber = 0;
};

// The one mode a virtual display offers: a size in points, doubled in pixels
// when hiDPI is on.
struct VirtualDisplaySettings {
  bool hiDPI = false;
  std::int64_t width = 0;   // points
  std::int64_t height = 0;  // points
  double refreshRate = 0;   // Hz
};

// A virtual display; it exists as long as this object does.
class VirtualDisplayOutput {
 public:
  virtual ~VirtualDisplayOutput() = default;
  virtual DisplayID displayID() const = 0;
  // Whether the system took the settings; the display keeps its old mode if not.
  virtual bool apply(const VirtualDisplaySettings& settings) = 0;
};

class DisplaySystem {
 public:
  virtual ~DisplaySystem() = default;

  // Ids of the online displays, in the system's order; empty when the query fails.
  virtual std::vector<DisplayID> onlineDisplays() = 0;
  // The display at (0, 0); 0 when there is none.
  virtual DisplayID mainDisplay() = 0;
  // None for an id the system does not know.
  virtual std::optional<DisplayState> state(DisplayID display) = 0;
  // None when no transaction can be begun.
  virtual std::unique_ptr<DisplayConfiguration> beginConfiguration() = 0;
  // A new virtual display with no mode yet; none when the system can't make one.
  virtual std::unique_ptr<VirtualDisplayOutput> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) = 0;
  // Takes away virtual displays whose owning process is gone; returns how many.
  virtual int removeStaleVirtualDisplays() = 0;

  // Single queries over state(): false, 0 or none for an unknown display.
  bool isOnline(DisplayID display) { return read(display, &DisplayState::isOnline); }
  bool isActive(DisplayID display) { return read(display, &DisplayState::isActive); }
  bool isBuiltin(DisplayID display) { return read(display, &DisplayState::isBuiltin); }
  std::uint32_t vendor(DisplayID display) { return read(display, &DisplayState::vendor); }
  DisplayID mirrorsDisplay(DisplayID display) { return read(display, &DisplayState::mirrors); }
  std::optional<DisplayRect> bounds(DisplayID display) {
    auto s = state(display);
    return s ? std::optional(s->bounds) : std::nullopt;
  }
  std::optional<DisplayMode> mode(DisplayID display) {
    auto s = state(display);
    return s ? s->mode : std::nullopt;
  }

  // What screen capture needs of an active display: its area of the root
  // window, its refresh rate, and the part of the area with a picture when
  // the rest is black.
  struct CaptureArea {
    DisplayRect rootBounds;
    double refreshRate = 0;
    std::optional<DisplayRect> shownRootBounds{};
    friend bool operator==(const CaptureArea&, const CaptureArea&) = default;
  };
  std::optional<CaptureArea> captureArea(DisplayID display) {
    auto s = state(display);
    if (!s || !s->isActive) return std::nullopt;
    return CaptureArea{s->rootBounds, s->mode ? s->mode->refreshRate : 0, s->shownRootBounds};
  }

 private:
  template <typename T>
  T read(DisplayID display, T DisplayState::*field) {
    auto s = state(display);
    return s ? (*s).*field : T{};
  }
};

}  // namespace tarnwick
