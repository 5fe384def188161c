#pragma once
// Test support: decodes the length-prefixed frames an encoder session
// produces with FFmpeg's own decoders, to prove they are valid streams.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <optional>
#include <span>
#include <vector>

#include "Base/ByteBuffer.h"
#include "Platform/Video/EncodedSample.h"

namespace tarnwick {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  bool keyFrame = false;
  std::vector<std::uint8_t> luma;  // width x height, rows packed
};

class LibavTestDecoder {
 public:
  explicit LibavTestDecoder(EncoderCodec codec);
  ~LibavTestDecoder();
  // Parameter sets (bare units) go ahead of the frame's units.
  std::optional<DecodedPicture> decode(const std::vector<ByteBuffer>& parameterSets, const ByteBuffer& frame);

 private:
  AVCodecContext* context_ = nullptr;
};

// The NAL unit types of a length-prefixed frame, in order.
std::vector<int> nalTypes(EncoderCodec codec, std::span<const std::uint8_t> frame);

}  // namespace tarnwick
