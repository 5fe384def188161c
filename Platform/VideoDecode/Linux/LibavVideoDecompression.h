#pragma once
// Video decompression over libavcodec's software H.264 and HEVC decoders,
// set up for real time: low delay (a picture out for every frame in), slice
// threads only (frame threading would hold pictures back), corrupt input
// reported as an error rather than concealed. Pictures are converted with
// libyuv into the requested ImageBuffer format.
//
// Asynchronous decodes run in order on one thread per session, named after
// the label its caller gives; synchronous ones on the caller's thread.

#include "Platform/VideoDecode/VideoDecompression.h"

namespace tarnwick {

class LibavVideoDecompression final : public VideoDecompression {
 public:
  // Slice threads per session; the host's encoders cut a frame into at most
  // this many slices, and more threads than slices only add overhead.
  static constexpr int sliceThreads = 4;

  FormatResult makeFormatDescription(VideoCodingFormat format, std::span<const ByteBuffer> parameterSets) override;
  SessionResult makeSession(const DecoderFormatDescription& description, PixelFormat pixelFormat,
                            std::string queueLabel) override;
};

}  // namespace tarnwick
