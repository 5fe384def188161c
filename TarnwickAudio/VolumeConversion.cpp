/*
 * Converts between the volume scalar and decibels, clamping both ways so that results stay in
 * range.
 */
#include "TarnwickAudio/VolumeConversion.h"

#include <cmath>

namespace tarnwick::audio {

float clampedScalar(float scalar) {
  if (!(scalar > 0.0f)) return 0.0f;  // also NaN
  return scalar < 1.0f ? scalar : 1.0f;
}

float scalarToDecibels(float scalar) {
  const float clamped = clampedScalar(scalar);
  const float gain = clamped * clamped;
  // Also catches a tiny scalar whose square underflows to zero, for which log10 would give minus
  // infinity.
  if (gain <= 0.0f) return minimumDecibels;
  const float decibels = 20.0f * std::log10(gain);
  return decibels < minimumDecibels ? minimumDecibels : decibels;
}

float decibelsToScalar(float decibels) {
  if (!(decibels > minimumDecibels)) return 0.0f;  // also NaN
  const float capped = decibels < maximumDecibels ? decibels : maximumDecibels;
  // For example, -12 dB is a gain of about 0.25 and so a scalar of about 0.5.
  const float scalar = std::sqrt(std::pow(10.0f, capped / 20.0f));
  return scalar < 1.0f ? scalar : 1.0f;
}

}  // namespace tarnwick::audio
