#pragma once
// Conversions between the "Speakers" volume scalar and decibels. The scalar
// is the square root of the linear gain applied to the sound, so 0.5 is a
// quarter of the amplitude, about -12 dB. The range is -96 dB to 0 dB.
//
// Values that are not numbers count as the bottom of the range and
// infinities as its ends, so no NaN ever reaches the volume or the pipe.

namespace tarnwick::audio {

inline constexpr float minimumDecibels = -96.0f;
inline constexpr float maximumDecibels = 0.0f;

// Clamps a scalar to 0..1; NaN gives 0.
float clampedScalar(float scalar);
float scalarToDecibels(float scalar);
float decibelsToScalar(float decibels);

}  // namespace tarnwick::audio
