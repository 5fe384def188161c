#pragma once
// The platform's video decompression service, as the video decoder uses it:
// a format description made from a stream's parameter sets, and a session
// made from a description that decodes one frame at a time into pictures of
// a chosen pixel format.
//
// Frames are the wire's form: NAL units, each behind a 4-byte big-endian
// length. Statuses are the backend's own codes (0 = success); the decoder
// passes them on inside its errors and never interprets them.
//
// Backends: Linux/LibavVideoDecompression (libavcodec), Fake/ScriptedVideoDecompression.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Base/ByteBuffer.h"
#include "Base/UniqueFunction.h"
#include "Platform/Image/ImageBuffer.h"

namespace tarnwick {

enum class VideoCodingFormat { hevc, h264 };

// What a session is made from: the coding format and its parameter sets
// (VPS/SPS/PPS for HEVC, SPS/PPS for H.264), bare, in stream order.
struct DecoderFormatDescription {
  VideoCodingFormat format = VideoCodingFormat::hevc;
  std::vector<ByteBuffer> parameterSets;
};

enum class DecodeMode {
  synchronous,   // the output handler has run when decodeFrame returns
  asynchronous,  // the output handler runs later, on the session's own thread
};

class DecompressionSession {
 public:
  // Called once per frame the session accepted: status 0 with a picture, or
  // a non-zero status (or 0 when the decoder gave no picture) without one.
  using OutputHandler = UniqueFunction<void(std::int32_t status, std::optional<ImageBuffer> image)>;

  virtual ~DecompressionSession() = default;

  // Hands one frame to the session. A non-zero result means the frame was
  // refused and the handler will never run. Frames decode in the order given.
  virtual std::int32_t decodeFrame(const ByteBuffer& frame, DecodeMode mode, OutputHandler handler) = 0;
  // Stops the session: frames not yet decoded are dropped without their
  // handlers being called, and later frames are refused. Waits for a frame
  // being decoded; never call it from an output handler.
  virtual void invalidate() = 0;
};

class VideoDecompression {
 public:
  struct FormatResult {
    std::int32_t status = 0;
    std::optional<DecoderFormatDescription> description;
  };
  struct SessionResult {
    std::int32_t status = 0;
    std::shared_ptr<DecompressionSession> session;
  };

  virtual ~VideoDecompression() = default;

  // Checks the parameter sets and makes a description of them; a non-zero
  // status (no description) when they cannot describe a stream.
  virtual FormatResult makeFormatDescription(VideoCodingFormat format, std::span<const ByteBuffer> parameterSets) = 0;
  // A session producing pictures in `pixelFormat`, tuned for real time. Its
  // asynchronous decodes run on a queue of its own labelled `queueLabel`.
  virtual SessionResult makeSession(const DecoderFormatDescription& description, PixelFormat pixelFormat,
                                    std::string queueLabel) = 0;
};

}  // namespace tarnwick
