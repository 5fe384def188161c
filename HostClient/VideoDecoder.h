#pragma once
// Turns the wire's video packets into pictures. The decoder follows the
// stream's parameter sets itself: a keyframe whose parameter sets or codec
// differ from those in use rebuilds the session; a frame that arrives while
// no session exists is refused with needsKeyframe, which tells the caller to
// ask the sender for a keyframe.
//
// Not thread-safe: one user at a time (the client session from its queue,
// the camera feed under its own lock). Only decodeAsync's handler runs on
// another thread, the platform decoder's.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Base/Error.h"
#include "Base/UniqueFunction.h"
#include "HostClient/VideoDecoderError.h"
#include "Platform/Image/ImageBuffer.h"
#include "Platform/VideoDecode/VideoDecompression.h"
#include "RemoteCore/VideoPacket.h"

namespace tarnwick {

class VideoDecoder final {
 public:
  // Receives the picture (none unless the status is 0) and the decode status.
  using Handler = UniqueFunction<void(std::optional<ImageBuffer> image, std::int32_t status)>;

  // `pixelFormat`: NV12 video range (what the video renderer draws) by
  // default; the camera feed asks for BGRA. `decompression` must outlive the decoder.
  explicit VideoDecoder(VideoDecompression& decompression, PixelFormat pixelFormat = PixelFormat::nv12VideoRange);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Decodes one packet and returns its picture. Throws Failure<VideoDecoderError>.
  ImageBuffer decode(const VideoPacket& packet);
  // Hands one packet to the decoder; `handler` runs later on the decoder's
  // thread. Throws Failure<VideoDecoderError> for everything that fails
  // before the frame reaches the decoder and when it refuses the frame.
  void decodeAsync(const VideoPacket& packet, Handler handler);
  // Drops the session, the description and the parameter sets; every frame
  // is then refused with needsKeyframe until a keyframe arrives.
  void invalidate();

  // Frames handed to the current session by decodeAsync whose handlers have
  // not run yet; 0 again once the session is replaced or dropped. Safe to
  // call while the decoder's thread works.
  std::int64_t framesInFlight() const { return inFlight_->load(); }

  bool hasSession() const { return session_ != nullptr; }
  VideoCodec codec() const { return codec_; }
  PixelFormat pixelFormat() const { return pixelFormat_; }

 private:
  void prepare(const VideoPacket& packet);
  void makeSession(VideoCodec codec, const std::vector<ByteBuffer>& parameterSets);

  VideoDecompression& decompression_;
  std::optional<DecoderFormatDescription> formatDescription_;
  std::shared_ptr<DecompressionSession> session_;
  std::vector<ByteBuffer> parameterSets_;
  VideoCodec codec_ = VideoCodec::hevc;
  PixelFormat pixelFormat_;
  // Per session: a dropped session never runs the handlers of its frames.
  std::shared_ptr<std::atomic<std::int64_t>> inFlight_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace tarnwick
