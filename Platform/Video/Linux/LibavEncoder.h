#pragma once
// The encoders the Linux backend knows, and how one is opened with
// libavcodec for interactive screen streaming: no B-frames, no look-ahead,
// no frame held back, keyframes only when forced (or after the interval),
// forced keyframes as IDR frames, parameter sets out of band.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Video/EncodedSample.h"
#include "Platform/Video/VideoEncoderSession.h"

namespace tarnwick {

struct LibavEncoderCandidate {
  std::string name;  // libavcodec encoder name
  bool hardware = false;
  // What the encoder is fed: NV12 or YUV420P in memory, or VAAPI surfaces
  // uploaded from NV12.
  AVPixelFormat inputFormat = AV_PIX_FMT_NV12;
  // The encoder was told to write 4-byte lengths instead of start codes, so
  // its packets go out without rewriting.
  bool lengthPrefixedOutput = false;
  // The encoder takes a new bit rate between frames (libavcodec's libx265
  // wrapper does not: the session reopens it on a large change).
  bool changesRateWhileRunning = true;
  // The encoder keeps memory for good unless the last frame it encoded
  // before closing was an I-frame (libx265: its loop filter's buffers, about
  // 400 KiB at 2420 x 1668): a session that encoded frames hands it one
  // more, whose packet is dropped.
  bool closesWithKeyFrame = false;
};

// The least change of bit rate, as a factor either way, for which an
// encoder that cannot change its rate while running is reopened.
inline constexpr double reopenRateFactor = 1.5;

// Software encoders run with a pinned, measured thread count and never hold
// a frame back (bench/VideoEncode measures both at 2420 x 1668). x264 uses
// slice threads: it gains up to 4 and loses beyond. x265 uses one frame
// thread (more would delay output by a frame each) with a wavefront pool:
// 8 threads beat 4 and 16.
inline constexpr int softwareEncoderThreads = 4;
inline constexpr int x265PoolThreads = 8;

struct LibavEncoderSettings {
  EncoderCodec codec = EncoderCodec::hevc;
  int width = 0;
  int height = 0;
  bool lowLatencyRateControl = false;
  std::int64_t bitRate = 10'000'000;
  std::int64_t frameRate = 60;
  std::int64_t keyFrameInterval = 36'000;  // frames
  bool speedOverQuality = true;
};

// Hardware first (VAAPI, NVENC, QSV), then the software encoder.
std::vector<LibavEncoderCandidate> libavEncoderCandidates(EncoderCodec codec);
// The threads a software encoder runs with (0 for hardware).
int encoderThreads(const LibavEncoderCandidate& candidate);
// Whether the device the candidate needs is present (no device: no attempt,
// so a machine without the hardware never waits on a driver).
bool libavCandidateDevicePresent(const LibavEncoderCandidate& candidate);

struct AVCodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;

struct OpenedLibavEncoder {
  EncoderStatus status = encoderNoEncoder;
  CodecContext context;
};
OpenedLibavEncoder openLibavEncoder(const LibavEncoderCandidate& candidate, const LibavEncoderSettings& settings);

// The video buffer the rate control keeps: a few frame intervals in
// low-latency mode, one second otherwise.
std::int64_t rateControlBufferBits(std::int64_t bitRate, std::int64_t frameRate, bool lowLatency);

}  // namespace tarnwick
