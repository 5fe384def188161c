/*
 * Feeds packets to a platform decompression session and hands back what it produces. Both decode
 * calls start with prepare(), which keeps the session, has makeSession() replace it, or throws;
 * the frame goes to the session after that. Asynchronous handlers share a counter with the
 * decoder, and invalidate() swaps it along with the session.
 */
#include "HostClient/VideoDecoder.h"

#include <mutex>

#include "Base/Error.h"

namespace tarnwick {

namespace {
VideoCodingFormat codingFormat(VideoCodec codec) {
  return codec == VideoCodec::h264 ? VideoCodingFormat::h264 : VideoCodingFormat::hevc;
}
}  // namespace

VideoDecoder::VideoDecoder(VideoDecompression& decompression, PixelFormat pixelFormat)
    : decompression_(decompression), pixelFormat_(pixelFormat) {}

VideoDecoder::~VideoDecoder() { invalidate(); }

void VideoDecoder::invalidate() {
  if (session_) {
    session_->invalidate();
    // A fresh counter rather than a reset to 0: handlers keep the old one, so they cannot disturb
    // the next session's count.
    inFlight_ = std::make_shared<std::atomic<std::int64_t>>(0);
  }
  session_.reset();
  formatDescription_.reset();
  parameterSets_.clear();
}

void VideoDecoder::makeSession(VideoCodec codec, const std::vector<ByteBuffer>& parameterSets) {
  invalidate();  // a failed rebuild leaves the decoder empty
  auto format = decompression_.makeFormatDescription(codingFormat(codec), parameterSets);
  if (format.status != 0 || !format.description) raise(VideoDecoderError::formatDescription(format.status));
  auto made = decompression_.makeSession(*format.description, pixelFormat_, "HostClient.videoDecode");
  if (made.status != 0 || !made.session) raise(VideoDecoderError::session(made.status));
  // Members are set only once both steps have succeeded, so after a failure the same keyframe is
  // tried afresh.
  formatDescription_ = std::move(format.description);
  session_ = std::move(made.session);
  parameterSets_ = parameterSets;
  codec_ = codec;
}

void VideoDecoder::prepare(const VideoPacket& packet) {
  // The session test matters even when nothing else differs: a new decoder holds no sets and codec
  // hevc, which an HEVC keyframe without sets would match.
  if (packet.isKeyframe && (packet.parameterSets != parameterSets_ || packet.codec != codec_ || !session_)) {
    makeSession(packet.codec, packet.parameterSets);
  }
  if (!session_ || !formatDescription_) raise(VideoDecoderError::needsKeyframe());
}

ImageBuffer VideoDecoder::decode(const VideoPacket& packet) {
  prepare(packet);
  // The output handler runs before decodeFrame returns; the lock keeps the
  // hand-over well defined even if a backend reports from another thread.
  struct DecodeResult {
    std::mutex lock;
    std::int32_t status = 0;
    std::optional<ImageBuffer> image;
  } result;
  const std::int32_t call = session_->decodeFrame(packet.data, DecodeMode::synchronous,
                                                  [&result](std::int32_t status, std::optional<ImageBuffer> image) {
                                                    std::lock_guard guard(result.lock);
                                                    result.status = status;
                                                    result.image = std::move(image);
                                                  });
  std::lock_guard guard(result.lock);
  // On a refusal result.status may still be its initial 0, so the call's own status is looked at
  // first.
  if (call != 0) raise(VideoDecoderError::decode(call));
  if (result.status != 0 || !result.image) raise(VideoDecoderError::decode(result.status));
  return std::move(*result.image);
}

void VideoDecoder::decodeAsync(const VideoPacket& packet, Handler handler) {
  prepare(packet);
  auto inFlight = inFlight_;
  // Counted before the call, since a handler that ran before decodeFrame returned would otherwise
  // take the count to -1.
  ++*inFlight;
  const std::int32_t call = session_->decodeFrame(
      packet.data, DecodeMode::asynchronous,
      [handler = std::move(handler), inFlight](std::int32_t status, std::optional<ImageBuffer> image) mutable {
        // Lowered first, so the handler sees a count without its own frame.
        --*inFlight;
        handler(status == 0 ? std::move(image) : std::nullopt, status);
      });
  if (call != 0) {
    --*inFlight;  // refused: its handler never runs
    raise(VideoDecoderError::decode(call));
  }
}

}  // namespace tarnwick
