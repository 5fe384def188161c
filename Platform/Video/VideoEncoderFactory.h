#pragma once
// Creates video encoder sessions. The result carries a status and, on
// success, the session; the caller owns the session.

#include <cstdint>
#include <memory>

#include "Platform/Video/VideoEncoderSession.h"

namespace tarnwick {

struct VideoEncoderSpecification {
  EncoderCodec codec = EncoderCodec::hevc;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Hardware encoders are tried first. On Linux a software encoder is taken
  // when no hardware encoder opens.
  bool preferHardware = true;
  // The encoder's low-latency rate control: frame sizes held close to the
  // average (a video buffer of a few frame intervals) so that no frame waits
  // long in the network queue.
  bool enableLowLatencyRateControl = false;
  // Only a hardware encoder will do: no software encoder is tried.
  bool requireHardware = false;
};

struct VideoEncoderCreation {
  EncoderStatus status = encoderNoEncoder;
  std::unique_ptr<VideoEncoderSession> session;
};

class VideoEncoderFactory {
 public:
  virtual ~VideoEncoderFactory() = default;
  virtual VideoEncoderCreation createSession(const VideoEncoderSpecification& specification) = 0;
};

}  // namespace tarnwick
