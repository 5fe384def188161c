#pragma once
// One encoded video frame, as the screen streamer and the device's camera
// produce it and the video message carries it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "Base/ByteBuffer.h"

namespace tarnwick {

enum class VideoCodec : std::uint8_t { hevc = 0, h264 = 1 };

// The case name ("hevc", "h264"), as log lines show it.
constexpr std::string_view name(VideoCodec codec) { return codec == VideoCodec::hevc ? "hevc" : "h264"; }

struct VideoPacket {
  VideoCodec codec = VideoCodec::hevc;
  bool isKeyframe = false;
  std::int64_t width = 0;   // pixels; 0 to 65,535 on the wire
  std::int64_t height = 0;  // pixels; 0 to 65,535 on the wire
  std::uint32_t hostLatencyMicroseconds = 0;
  // The stream's parameter-set units (VPS/SPS/PPS for HEVC, SPS/PPS for
  // H.264), bare, in stream order; at most 255 travel on the wire.
  std::vector<ByteBuffer> parameterSets;
  // The frame's units, each behind a 4-byte big-endian length.
  ByteBuffer data;

  friend bool operator==(const VideoPacket&, const VideoPacket&) = default;
};

}  // namespace tarnwick
