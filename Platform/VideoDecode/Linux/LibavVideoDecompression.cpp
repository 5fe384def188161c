/*
 * Decodes H.264 and HEVC frames with libavcodec and converts the pictures with libyuv.
 * makeFormatDescription checks the unit types of the parameter sets; makeSession turns the sets
 * into extradata, opens a codec context and hands it to a session. There decodeFrame validates a
 * frame, rewrites it as an Annex B packet and runs decode, either on the caller's thread or on a
 * ThreadQueue. A mutex covers the context and the reused frame, and a null context marks an
 * invalidated session.
 */
#include "Platform/VideoDecode/Linux/LibavVideoDecompression.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <cstring>
#include <mutex>

#include "Base/ThreadQueue.h"
#include "Platform/VideoDecode/Linux/LengthPrefixedUnits.h"

namespace tarnwick {

namespace {

struct PacketDeleter {
  // The libav free functions take the pointer's address so that they can null it; here that clears
  // only the local parameter.
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPointer = std::unique_ptr<AVPacket, PacketDeleter>;

struct ContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// H.264: SPS 7, PPS 8, SPS extension 13. HEVC: VPS 32, SPS 33, PPS 34.
bool hasRequiredSets(VideoCodingFormat format, std::span<const ByteBuffer> sets) {
  // Order and repeats do not matter, but a single unit of another type, or one whose header gives
  // -1, rejects them all. The SPS extension is let through without being required.
  bool vps = false, sps = false, pps = false;
  for (const ByteBuffer& set : sets) {
    if (format == VideoCodingFormat::h264) {
      const int type = h264UnitType(set.span());
      if (type == 7)
        sps = true;
      else if (type == 8)
        pps = true;
      else if (type != 13)
        return false;
    } else {
      const int type = hevcUnitType(set.span());
      if (type == 32)
        vps = true;
      else if (type == 33)
        sps = true;
      else if (type == 34)
        pps = true;
      else
        return false;
    }
  }
  return sps && pps && (vps || format == VideoCodingFormat::h264);
}

// Converts a decoded picture into `pixelFormat`. Returns 0 or an AVERROR.
int convertPicture(const AVFrame& frame, PixelFormat pixelFormat, std::optional<ImageBuffer>& out) {
  const auto source = static_cast<AVPixelFormat>(frame.format);
  // YUVJ420P has the same three planes as YUV420P but holds full-range values, which the matrix
  // choice for BGRA takes into account.
  const bool planar = source == AV_PIX_FMT_YUV420P || source == AV_PIX_FMT_YUVJ420P;
  // Other layouts, 10-bit ones for example, are refused because the conversions below read 8-bit
  // 4:2:0 planes.
  if (!planar && source != AV_PIX_FMT_NV12) return AVERROR_PATCHWELCOME;
  if (frame.width <= 0 || frame.height <= 0) return AVERROR_INVALIDDATA;
  auto image =
      ImageBuffer::create(pixelFormat, static_cast<std::size_t>(frame.width), static_cast<std::size_t>(frame.height));
  if (!image) return AVERROR(ENOMEM);
  const ImagePlane p0 = image->plane(0);
  const int w = frame.width, h = frame.height;
  const auto stride0 = static_cast<int>(p0.bytesPerRow);
  int result = 0;
  if (pixelFormat == PixelFormat::nv12VideoRange) {
    const ImagePlane p1 = image->plane(1);
    const auto stride1 = static_cast<int>(p1.bytesPerRow);
    if (planar) {
      result = libyuv::I420ToNV12(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], frame.data[2],
                                  frame.linesize[2], p0.data, stride0, p1.data, stride1, w, h);
    } else {
      result = libyuv::NV12Copy(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], p0.data, stride0,
                                p1.data, stride1, w, h);
    }
  } else {
    // Two traits pick the matrix: full or limited range, and BT.709 or anything else. A
    // limited-range picture with no stated colour space therefore gets the BT.601 constants.
    const bool full = frame.color_range == AVCOL_RANGE_JPEG || source == AV_PIX_FMT_YUVJ420P;
    const bool bt709 = frame.colorspace == AVCOL_SPC_BT709;
    const libyuv::YuvConstants* matrix = bt709 ? (full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants)
                                               : (full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants);
    // libyuv's "ARGB" is B, G, R, A in memory: our BGRA.
    if (planar) {
      result = libyuv::I420ToARGBMatrix(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1],
                                        frame.data[2], frame.linesize[2], p0.data, stride0, matrix, w, h);
    } else {
      result = libyuv::NV12ToARGBMatrix(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], p0.data,
                                        stride0, matrix, w, h);
    }
  }
  if (result != 0) return AVERROR(EINVAL);
  // Set only once the conversion has succeeded, so a failure never hands the caller a partly
  // written picture.
  out = std::move(image);
  return 0;
}

class LibavDecompressionSession final : public DecompressionSession {
 public:
  LibavDecompressionSession(std::unique_ptr<AVCodecContext, ContextDeleter> context, PixelFormat pixelFormat,
                            std::string queueLabel)
      : context_(std::move(context)),
        frame_(av_frame_alloc()),
        pixelFormat_(pixelFormat),
        queueLabel_(std::move(queueLabel)) {}
  // Queued tasks hold a plain this, so the thread has to stop before the members they use are
  // destroyed.
  ~LibavDecompressionSession() override { invalidate(); }

  // The constructor has no way to return a failed av_frame_alloc, so makeSession asks here before
  // it hands the session out.
  bool valid() const { return frame_ != nullptr; }

  std::int32_t decodeFrame(const ByteBuffer& frame, DecodeMode mode, OutputHandler handler) override {
    // The upper limit is there because av_new_packet takes the size as an int.
    if (!isWellFormedLengthPrefixed(frame.span()) || frame.size() > std::size_t{INT32_MAX}) {
      return AVERROR_INVALIDDATA;
    }
    // av_new_packet leaves AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes after the data.
    PacketPointer packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(frame.size())) != 0) return AVERROR(ENOMEM);
    writeAnnexB(frame.span(), packet->data);
    {
      std::lock_guard guard(mutex_);
      // Refuses a frame that comes after invalidate, before any thread is created for it. The lock
      // ends with this block because decode locks the same non-recursive mutex and would otherwise
      // deadlock; decode then checks the context again.
      if (!context_) return AVERROR_EXIT;
    }
    if (mode == DecodeMode::synchronous) {
      std::optional<ImageBuffer> image;
      const int status = decode(*packet, image);
      // A decoding error reaches the caller through the handler, while the 0 returned below says
      // only that the frame was accepted. decode has released the mutex by now, so the handler
      // runs without it.
      handler(status, std::move(image));
      return 0;
    }
    if (!thread_) thread_ = std::make_unique<ThreadQueue>(queueLabel_);
    // The packet owns its rewritten copy of the bytes, so the task does not need the caller's
    // frame to outlive this call.
    thread_->post([this, packet = std::move(packet), handler = std::move(handler)]() mutable {
      std::optional<ImageBuffer> image;
      const int status = decode(*packet, image);
      if (status == AVERROR_EXIT) return;  // invalidated meanwhile
      handler(status, std::move(image));
    });
    return 0;
  }

  void invalidate() override {
    // Dropping the thread discards queued frames and waits for the one being decoded.
    thread_.reset();
    // Locking comes after the thread is gone: a decode in progress needs this mutex, and waiting
    // for it with the lock held would deadlock. A repeated call, such as the destructor's after an
    // explicit one, finds both pointers null and changes nothing.
    std::lock_guard guard(mutex_);
    context_.reset();
  }

 private:
  // Sends one frame and takes at most one picture; 0 without a picture when
  // the decoder held it back.
  int decode(AVPacket& packet, std::optional<ImageBuffer>& image) {
    std::lock_guard guard(mutex_);
    if (!context_) return AVERROR_EXIT;
    int status = avcodec_send_packet(context_.get(), &packet);
    if (status < 0) return status;
    status = avcodec_receive_frame(context_.get(), frame_.get());
    if (status == AVERROR(EAGAIN)) return 0;
    if (status < 0) return status;
    // libavcodec can return a damaged picture with a success status, so the flags are checked too;
    // image then stays empty.
    if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
      status = AVERROR_INVALIDDATA;
    } else {
      status = convertPicture(*frame_, pixelFormat_, image);
    }
    // Gives the decoder's buffers back now rather than at the next decode; convertPicture has
    // already written the pixels elsewhere.
    av_frame_unref(frame_.get());
    return status;
  }

  std::mutex mutex_;  // guards context_ and frame_: decodes and invalidate
  std::unique_ptr<AVCodecContext, ContextDeleter> context_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  PixelFormat pixelFormat_;
  const std::string queueLabel_;
  std::unique_ptr<ThreadQueue> thread_;  // touched only by the session's user
};

}  // namespace

VideoDecompression::FormatResult LibavVideoDecompression::makeFormatDescription(
    VideoCodingFormat format, std::span<const ByteBuffer> parameterSets) {
  // Damaged contents behind a valid unit header pass this check and show up, at the earliest, when
  // makeSession opens the decoder.
  if (!hasRequiredSets(format, parameterSets)) return {AVERROR_INVALIDDATA, std::nullopt};
  return {0, DecoderFormatDescription{format, {parameterSets.begin(), parameterSets.end()}}};
}

VideoDecompression::SessionResult LibavVideoDecompression::makeSession(const DecoderFormatDescription& description,
                                                                       PixelFormat pixelFormat,
                                                                       std::string queueLabel) {
  const AVCodec* codec =
      avcodec_find_decoder(description.format == VideoCodingFormat::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  if (!codec) return {AVERROR_DECODER_NOT_FOUND, nullptr};
  std::unique_ptr<AVCodecContext, ContextDeleter> context(avcodec_alloc_context3(codec));
  if (!context) return {AVERROR(ENOMEM), nullptr};

  // The parameter sets become Annex B extradata, padded as libavcodec requires.
  std::size_t size = 0;
  // Each set grows by its 4-byte start code: an SPS of 20 bytes and a PPS of 4 need 24 + 8 = 32
  // bytes before padding.
  for (const ByteBuffer& set : description.parameterSets) size += 4 + set.size();
  if (size > std::size_t{INT32_MAX} - AV_INPUT_BUFFER_PADDING_SIZE) return {AVERROR_INVALIDDATA, nullptr};
  // This must come from libav's allocator because avcodec_free_context will release it. The zero
  // fill also supplies the zeroed padding.
  auto* extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!extradata) return {AVERROR(ENOMEM), nullptr};
  std::size_t offset = 0;
  for (const ByteBuffer& set : description.parameterSets) {
    const std::uint8_t startCode[4] = {0, 0, 0, 1};
    std::memcpy(extradata + offset, startCode, 4);
    std::memcpy(extradata + offset + 4, set.data(), set.size());
    offset += 4 + set.size();
  }
  // From here the context owns the buffer, and the early returns below free both. A return added
  // between the allocation and this line would leak it.
  context->extradata = extradata;
  // The padding is not counted, since the decoder would otherwise take it for parameter set data.
  context->extradata_size = static_cast<int>(size);

  // These settings have to be in place before avcodec_open2, which sets up the decoder and its
  // threads from them.
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = sliceThreads;
  context->err_recognition = AV_EF_EXPLODE;

  const int status = avcodec_open2(context.get(), codec, nullptr);
  if (status < 0) return {status, nullptr};
  auto session = std::make_shared<LibavDecompressionSession>(std::move(context), pixelFormat, std::move(queueLabel));
  // On failure the shared pointer drops the session, whose destructor frees the opened context.
  if (!session->valid()) return {AVERROR(ENOMEM), nullptr};
  return {0, std::move(session)};
}

}  // namespace tarnwick
