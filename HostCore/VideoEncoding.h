#pragma once
// The host's fixed decisions about video encoding: how the encoder session
// is created and tuned for interactive screen streaming, how an encoded
// frame becomes a VideoPacket, and the synthetic text page the capacity
// probe encodes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/ByteBuffer.h"
#include "Base/Error.h"
#include "HostCore/RateControl.h"
#include "HostCore/VideoEncodingError.h"
#include "Platform/Image/ImageBuffer.h"
#include "Platform/Video/VideoEncoderFactory.h"
#include "RemoteCore/VideoPacket.h"

namespace tarnwick::VideoEncoding {

struct ConfiguredSession {
  std::unique_ptr<VideoEncoderSession> session;
  RateControl rateControl;  // the mode actually in use
};

// Creates and prepares a session; `lowLatency` is tried first when asked
// for, then `standard`. Throws Failure<VideoEncodingError> with the status
// of the last attempt when none could be made. Property and preparation
// statuses are not errors.
ConfiguredSession configuredSession(VideoEncoderFactory& factory, VideoCodec codec, std::int64_t width,
                                    std::int64_t height, std::int64_t frameRate, std::int64_t bitRate,
                                    RateControl rateControl);

// One creation attempt; width and height saturate to the 32-bit range.
std::pair<EncoderStatus, std::unique_ptr<VideoEncoderSession>> makeSession(VideoEncoderFactory& factory,
                                                                           bool lowLatency, std::int64_t width,
                                                                           std::int64_t height, VideoCodec codec);

// A hardware encoder that opened on this machine, and its codec.
struct HardwareEncoder {
  VideoCodec codec = VideoCodec::hevc;
  std::string name;  // the encoder's own name ("hevc_vaapi", ...)
  bool operator==(const HardwareEncoder&) const = default;
};

// Opens each codec's encoder at width x height with hardware only (never a
// software encoder), low latency first when asked for as in
// configuredSession, and closes it again: the codecs that have one, HEVC
// before H.264.
std::vector<HardwareEncoder> hardwareEncoders(VideoEncoderFactory& factory, std::int64_t width, std::int64_t height,
                                              RateControl rateControl);

// The packet for one encoded frame; none when the sample has no data, no
// format description, or bytes that cannot be read. The payload shares the
// encoder's memory when it is contiguous.
std::optional<VideoPacket> packet(const EncodedSample& sample, VideoCodec codec, std::int64_t width,
                                  std::int64_t height, std::uint32_t hostLatencyMicroseconds);

// Every readable parameter set of the format, in index order, copied.
std::vector<ByteBuffer> parameterSets(const VideoFormatDescription& format, VideoCodec codec);

// The block buffer's bytes: the buffer's own memory (kept alive by the
// result) when contiguous, else a copy; none when the copy fails.
std::optional<ByteBuffer> blockBufferData(const std::shared_ptr<const BlockBuffer>& block);

// A W x H NV12 video-range picture of mock text scrolled by `offset` rows:
// a light side bar, lines of words 18 rows apart, neutral chroma. None for
// a size that cannot be allocated (zero or negative included).
std::optional<ImageBuffer> probeFrame(std::int64_t width, std::int64_t height, std::int64_t offset);

}  // namespace tarnwick::VideoEncoding
