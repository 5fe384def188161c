#pragma once
// A video compression session: frames in, encoded samples out through a
// per-frame output handler that runs on the session's own output thread.
// Properties are set by key; a property the backend cannot honour answers
// encoderPropertyNotSupported and changes nothing. The average bit rate may
// be changed while frames flow; it applies from the next submitted frame.

#include <cstdint>
#include <string>
#include <variant>

#include "Base/UniqueFunction.h"
#include "Platform/Image/ImageBuffer.h"
#include "Platform/Video/EncodedSample.h"

namespace tarnwick {

enum class EncoderProfile { hevcMainAutoLevel, h264HighAutoLevel };

enum class EncoderProperty {
  realTime,                            // bool
  allowFrameReordering,                // bool (false: no B-frames)
  profileLevel,                        // EncoderProfile
  averageBitRate,                      // int64, bits a second
  expectedFrameRate,                   // int64, frames a second
  maxKeyFrameInterval,                 // int64, frames
  maxKeyFrameIntervalDuration,         // double, seconds
  prioritizeEncodingSpeedOverQuality,  // bool
  maximizePowerEfficiency,             // bool
  maxFrameDelayCount,                  // int64 (0: no frame is held back)
};

using EncoderPropertyValue = std::variant<bool, std::int64_t, double, EncoderProfile>;

struct EncodeFrameOptions {
  bool forceKeyFrame = false;  // the frame becomes an IDR frame with its parameter sets
};

// Bits of the info flags passed to an output handler.
inline constexpr std::uint32_t encodeInfoFrameDropped = 1u << 1;

class VideoEncoderSession {
 public:
  // status, info flags, and the sample (null on failure or when dropped).
  using OutputHandler = UniqueFunction<void(EncoderStatus, std::uint32_t, const EncodedSample*)>;

  virtual ~VideoEncoderSession() = default;

  virtual EncoderStatus setProperty(EncoderProperty key, EncoderPropertyValue value) = 0;
  // Opens the encoder with the properties set so far. The first encode()
  // prepares an unprepared session itself.
  virtual EncoderStatus prepareToEncodeFrames() = 0;
  // Submits one frame (BGRA or NV12, the session's size). Returns at once;
  // `output` is called exactly once, later, on the output thread, unless the
  // session is invalidated first. A non-zero status means `output` is never
  // called.
  virtual EncoderStatus encode(const ImageBuffer& frame, MediaTime presentationTime, EncodeFrameOptions options,
                               OutputHandler output) = 0;
  // Waits until every submitted frame has been output (not from an output
  // handler).
  virtual EncoderStatus completeFrames() = 0;
  // Ends the session; frames not yet output are dropped without a call.
  // Safe to call more than once; the destructor calls it. Not to be called
  // from an output handler (it waits for the output thread).
  virtual void invalidate() = 0;

  // The encoder in use, for the log ("libx264", "hevc_vaapi", ...).
  virtual std::string encoderName() const = 0;
  virtual bool isHardwareAccelerated() const = 0;
};

}  // namespace tarnwick
