#pragma once
// Where a mirrored display's picture lies in a mirror of another size:
// scaled by one factor to fit whole, centred, the rest black. Offsets and
// sizes are even, so the picture's edges fall on NV12's chroma grid. Shared
// by every display backend that mirrors by capture: the capture places the
// picture there and the display system reports the mirror's bounds from it
// (coveredArea), so input and the cursor land where the picture shows them.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Platform/Display/DisplaySystem.h"

namespace tarnwick {

struct MirrorFit {
  std::int32_t x = 0;  // in the mirror's pixels
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // Fit of a source of that size into a mirror of that size; empty when
  // either size is not positive.
  static MirrorFit of(std::int64_t sourceWidth, std::int64_t sourceHeight, std::int64_t mirrorWidth,
                      std::int64_t mirrorHeight) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || mirrorWidth <= 0 || mirrorHeight <= 0) return {};
    const double scale =
        std::min(double(mirrorWidth) / double(sourceWidth), double(mirrorHeight) / double(sourceHeight));
    const auto even = [](double v) { return std::max<std::int32_t>(2, std::int32_t(std::floor(v / 2)) * 2); };
    MirrorFit fit;
    fit.width = std::min<std::int32_t>(even(double(sourceWidth) * scale + 0.5), std::int32_t(mirrorWidth) & ~1);
    fit.height = std::min<std::int32_t>(even(double(sourceHeight) * scale + 0.5), std::int32_t(mirrorHeight) & ~1);
    fit.x = (std::int32_t(mirrorWidth) - fit.width) / 4 * 2;
    fit.y = (std::int32_t(mirrorHeight) - fit.height) / 4 * 2;
    return fit;
  }
  bool empty() const { return width <= 0 || height <= 0; }

  // The area a mirror of mirrorWidth × mirrorHeight pixels covers when it
  // shows `source` (an area of sourcePixelWidth × sourcePixelHeight pixels)
  // fitted in: the source's area widened by the bars, in the source's units,
  // so a point of the mirror's picture maps onto the source's place. The
  // source's area itself when either size is not positive.
  static DisplayRect coveredArea(const DisplayRect& source, std::int64_t sourcePixelWidth,
                                 std::int64_t sourcePixelHeight, std::int64_t mirrorWidth, std::int64_t mirrorHeight) {
    const MirrorFit fit = of(sourcePixelWidth, sourcePixelHeight, mirrorWidth, mirrorHeight);
    if (fit.empty() || source.width <= 0 || source.height <= 0) return source;
    const double sx = double(fit.width) / double(source.width);  // mirror pixels per source unit
    const double sy = double(fit.height) / double(source.height);
    return DisplayRect{static_cast<std::int32_t>(std::lround(source.x - fit.x / sx)),
                       static_cast<std::int32_t>(std::lround(source.y - fit.y / sy)),
                       std::llround(double(mirrorWidth) / sx), std::llround(double(mirrorHeight) / sy)};
  }

  friend bool operator==(const MirrorFit&, const MirrorFit&) = default;
};

}  // namespace tarnwick
