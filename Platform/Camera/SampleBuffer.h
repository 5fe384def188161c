#pragma once
// One sample of a camera stream: a picture with its timing. Copies share the
// picture.

#include <cstdint>

#include "Base/MediaTime.h"
#include "Platform/Camera/SharedImage.h"

namespace tarnwick {

struct SampleBuffer {
  SharedImage image;
  MediaTime duration;
  MediaTime presentationTime;
  MediaTime decodeTime = MediaTime::invalid();
};

// The moment a sink stream reports that a sample was shown.
struct ScheduledOutput {
  std::uint64_t sequenceNumber = 0;
  std::uint64_t hostTimeInNanoseconds = 0;
  friend bool operator==(const ScheduledOutput&, const ScheduledOutput&) = default;
};

}  // namespace tarnwick
