/*
 * Checks encoder output by decoding it again. Each call turns the length-prefixed units back into
 * a start-code stream, with the parameter sets in front, sends it as one packet and expects the
 * picture straight away. The decoder context lives across calls, so frames that refer to earlier
 * ones must be passed in encoding order.
 */
#include "Platform/Video/Linux/LibavTestDecoder.h"

#include <algorithm>

#include "Platform/Video/Linux/NalUnits.h"

namespace tarnwick {

LibavTestDecoder::LibavTestDecoder(EncoderCodec codec) {
  const AVCodec* decoder = avcodec_find_decoder(codec == EncoderCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  context_ = avcodec_alloc_context3(decoder);
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Frame threading would hold pictures back, while decode() asks for the picture only once after
  // each packet.
  context_->thread_count = 1;
  avcodec_open2(context_, decoder, nullptr);
}

LibavTestDecoder::~LibavTestDecoder() { avcodec_free_context(&context_); }

std::optional<DecodedPicture> LibavTestDecoder::decode(const std::vector<ByteBuffer>& parameterSets,
                                                       const ByteBuffer& frame) {
  auto units = nal::splitLengthPrefixed(frame.span());
  if (!units) return std::nullopt;
  std::vector<std::uint8_t> annexB;
  auto append = [&](std::span<const std::uint8_t> unit) {
    annexB.insert(annexB.end(), {0, 0, 0, 1});
    annexB.insert(annexB.end(), unit.begin(), unit.end());
  };
  for (const ByteBuffer& set : parameterSets) append(set.span());
  for (auto unit : *units) append(unit);
  // libavcodec may read past the end of the packet, so zeroed padding follows the data and is left
  // out of packet->size.
  annexB.resize(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);

  AVPacket* packet = av_packet_alloc();
  packet->data = annexB.data();
  packet->size = static_cast<int>(annexB.size() - AV_INPUT_BUFFER_PADDING_SIZE);
  std::optional<DecodedPicture> result;
  if (avcodec_send_packet(context_, packet) == 0) {
    AVFrame* picture = av_frame_alloc();
    if (avcodec_receive_frame(context_, picture) == 0) {
      DecodedPicture d{picture->width, picture->height, bool(picture->key_frame), {}};
      d.luma.resize(std::size_t(d.width) * d.height);
      // Rows are copied one by one because linesize may exceed the width.
      for (int y = 0; y < d.height; ++y)
        std::copy_n(picture->data[0] + std::ptrdiff_t(y) * picture->linesize[0], d.width,
                    d.luma.begin() + std::ptrdiff_t(y) * d.width);
      result = std::move(d);
    }
    av_frame_free(&picture);
  }
  av_packet_free(&packet);
  return result;
}

std::vector<int> nalTypes(EncoderCodec codec, std::span<const std::uint8_t> frame) {
  std::vector<int> types;
  // A frame that does not split cleanly yields an empty list.
  for (auto unit : nal::splitLengthPrefixed(frame).value_or(std::vector<nal::Unit>{})) {
    if (unit.empty()) continue;
    // H.264 keeps the type in the low five bits, so 0x65 gives 5; HEVC has it above the lowest
    // bit, so 0x28 gives 20.
    types.push_back(codec == EncoderCodec::h264 ? unit[0] & 0x1F : (unit[0] >> 1) & 0x3F);
  }
  return types;
}

}  // namespace tarnwick
