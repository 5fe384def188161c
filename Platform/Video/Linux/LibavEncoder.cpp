/*
 * Names the libavcodec encoders to try for a codec, checks that a candidate's device node exists,
 * and opens one with its settings applied. Nothing here keeps state between calls: an open builds
 * a new context, fills in its fields, attaches VAAPI surfaces where needed, collects the encoder's
 * private options and then calls avcodec_open2, which comes last because it reads all of them. The
 * result pairs a status with an owning context that is null on failure.
 */
#include "Platform/Video/Linux/LibavEncoder.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string_view>
#include <thread>

namespace tarnwick {

namespace {

// Frame intervals of video buffer under the low-latency rate control.
constexpr std::int64_t lowLatencyBufferFrames = 4;

// Takes the first render node in directory order, which is not sorted, so with several GPUs the
// choice does not follow their numbers. The error_code overload turns a missing /dev/dri into an
// empty loop and so an empty path, which libavCandidateDevicePresent reads as no device.
std::string renderNode() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD")) return entry.path().string();
  }
  return {};
}

// Fits 64-bit settings into libavcodec's int fields: 0 becomes 1, and 3'000'000'000 becomes
// 2'147'483'647 instead of wrapping.
int clampInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 1, INT_MAX)); }

void setOptions(const LibavEncoderCandidate& c, const LibavEncoderSettings& s, AVDictionary** o) {
  const bool hevc = s.codec == EncoderCodec::hevc;
  const std::string_view name = c.name;
  if (name == "libx264") {
    av_dict_set(o, "preset", s.speedOverQuality ? "ultrafast" : "superfast", 0);
    av_dict_set(o, "tune", "zerolatency", 0);
    av_dict_set(o, "profile", "high", 0);
    av_dict_set(o, "forced-idr", "1", 0);
    // annexb=0, here and for x265 below, must agree with lengthPrefixedOutput in the candidate
    // list, because the session picks its parser by that flag.
    av_dict_set(o, "x264-params", "annexb=0:scenecut=0:open-gop=0", 0);
  } else if (name == "libx265") {
    av_dict_set(o, "preset", s.speedOverQuality ? "ultrafast" : "superfast", 0);
    av_dict_set(o, "tune", "zerolatency", 0);
    av_dict_set(o, "profile", "main", 0);
    av_dict_set(o, "forced-idr", "1", 0);
    // SAO on I-frames only (selective-sao=1): x265 frees its loop filter's
    // buffers only when the last frame it encoded used SAO, so a closing
    // I-frame (closesWithKeyFrame) gives them back; P-frames skip SAO as the
    // ultrafast preset would.
    const std::string params =
        "annexb=0:scenecut=0:open-gop=0:frame-threads=1:rc-lookahead=0:lookahead-slices=0:sao=1:selective-sao=1:"
        "log-level=warning:pools=" +
        std::to_string(encoderThreads(c));
    av_dict_set(o, "x265-params", params.c_str(), 0);
  } else if (name.ends_with("_nvenc")) {
    av_dict_set(o, "preset", s.speedOverQuality ? "p1" : "p4", 0);
    av_dict_set(o, "tune", "ull", 0);
    av_dict_set(o, "zerolatency", "1", 0);
    av_dict_set(o, "delay", "0", 0);
    av_dict_set(o, "forced-idr", "1", 0);
    av_dict_set(o, "rc", s.lowLatencyRateControl ? "cbr" : "vbr", 0);
    av_dict_set(o, "profile", hevc ? "main" : "high", 0);
  } else if (name.ends_with("_qsv")) {
    av_dict_set(o, "preset", s.speedOverQuality ? "veryfast" : "medium", 0);
    av_dict_set(o, "async_depth", "1", 0);
    av_dict_set(o, "forced_idr", "1", 0);
    av_dict_set(o, "profile", hevc ? "main" : "high", 0);
  } else if (name.ends_with("_vaapi")) {
    av_dict_set(o, "rc_mode", s.lowLatencyRateControl ? "CBR" : "VBR", 0);
    av_dict_set(o, "async_depth", "1", 0);
    av_dict_set(o, "profile", hevc ? "main" : "high", 0);
  }
}

EncoderStatus attachVaapiFrames(AVCodecContext* ctx) {
  const std::string node = renderNode();
  AVBufferRef* device = nullptr;
  int r = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
  if (r < 0) return r;
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  // The frames context holds its own reference to the device, so the local one can go now, ahead
  // of the failure check.
  av_buffer_unref(&device);
  if (!frames) return AVERROR(ENOMEM);
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = ctx->width;
  fc->height = ctx->height;
  fc->initial_pool_size = 8;
  r = av_hwframe_ctx_init(frames);
  if (r < 0) {
    av_buffer_unref(&frames);
    return r;
  }
  // The codec context takes over this reference and releases it when it is freed.
  ctx->hw_frames_ctx = frames;
  return encoderOK;
}

}  // namespace

int encoderThreads(const LibavEncoderCandidate& candidate) {
  if (candidate.hardware) return 0;
  // hardware_concurrency may return 0 for unknown, hence the floor of 1. With 16 cores x265 gets 8
  // threads and x264 gets 4; with 2 cores both get 2.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned pinned = candidate.name == "libx265" ? x265PoolThreads : softwareEncoderThreads;
  return static_cast<int>(std::min(cores, pinned));
}

std::vector<LibavEncoderCandidate> libavEncoderCandidates(EncoderCodec codec) {
  const std::string prefix = codec == EncoderCodec::hevc ? "hevc" : "h264";
  return {
      {prefix + "_vaapi", true, AV_PIX_FMT_VAAPI, false},
      {prefix + "_nvenc", true, AV_PIX_FMT_NV12, false},
      {prefix + "_qsv", true, AV_PIX_FMT_NV12, false},
      codec == EncoderCodec::hevc ? LibavEncoderCandidate{"libx265", false, AV_PIX_FMT_YUV420P, true, false, true}
                                  : LibavEncoderCandidate{"libx264", false, AV_PIX_FMT_NV12, true},
  };
}

bool libavCandidateDevicePresent(const LibavEncoderCandidate& candidate) {
  if (!candidate.hardware) return true;
  if (candidate.name.ends_with("_nvenc")) return std::filesystem::exists("/dev/nvidiactl");
  // VAAPI and QSV both look for a render node. Finding one proves only that it exists; whether the
  // encoder works shows when it is opened.
  return !renderNode().empty();
}

std::int64_t rateControlBufferBits(std::int64_t bitRate, std::int64_t frameRate, bool lowLatency) {
  if (!lowLatency) return bitRate;
  // At 10'000'000 bits and 60 frames a second one interval is 166'666 bits, so the buffer is
  // 666'664. A bit rate below the frame rate divides to 0, which the outer max lifts to 1.
  return std::max<std::int64_t>(1, bitRate / std::max<std::int64_t>(1, frameRate) * lowLatencyBufferFrames);
}

OpenedLibavEncoder openLibavEncoder(const LibavEncoderCandidate& candidate, const LibavEncoderSettings& s) {
  const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name.c_str());
  if (!codec) return {AVERROR_ENCODER_NOT_FOUND, nullptr};
  CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx) return {AVERROR(ENOMEM), nullptr};
  ctx->width = s.width;
  ctx->height = s.height;
  ctx->pix_fmt = candidate.inputFormat;
  ctx->time_base = {1, 1'000'000};  // presentation times in microseconds
  ctx->framerate = {clampInt(s.frameRate), 1};
  ctx->bit_rate = s.bitRate;
  ctx->rc_max_rate = s.bitRate;
  ctx->rc_buffer_size = clampInt(rateControlBufferBits(s.bitRate, s.frameRate, s.lowLatencyRateControl));
  ctx->gop_size = clampInt(s.keyFrameInterval);
  ctx->max_b_frames = 0;
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
  // libyuv converts BGRA with BT.601 video-range coefficients; say so.
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_IEC61966_2_1;
  ctx->colorspace = AVCOL_SPC_SMPTE170M;
  ctx->color_range = AVCOL_RANGE_MPEG;
  if (candidate.name == "libx264") {
    ctx->thread_count = encoderThreads(candidate);
    // Slice threads split a single picture, while frame threads would delay output. x265 gets its
    // thread count through the pools option instead.
    ctx->thread_type = FF_THREAD_SLICE;
  }
  if (candidate.inputFormat == AV_PIX_FMT_VAAPI) {
    const EncoderStatus r = attachVaapiFrames(ctx.get());
    if (r != encoderOK) return {r, nullptr};
  }
  AVDictionary* options = nullptr;
  setOptions(candidate, s, &options);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
  // and failure alike.
  const int r = avcodec_open2(ctx.get(), codec, &options);
  av_dict_free(&options);
  if (r < 0) return {r, nullptr};
  return {encoderOK, std::move(ctx)};
}

}  // namespace tarnwick
