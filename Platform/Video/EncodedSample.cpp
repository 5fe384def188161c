/*
 * Gives access to one encoded frame's bytes and to its stream's parameter sets, reporting misuse
 * through status codes instead of exceptions. Readers can take a direct pointer when there is at
 * most one segment, and otherwise copy the segments out.
 */
#include "Platform/Video/EncodedSample.h"

#include <cstring>

namespace tarnwick {

SegmentedBlockBuffer::SegmentedBlockBuffer(std::vector<ByteBuffer> segments) : segments_(std::move(segments)) {
  for (const ByteBuffer& s : segments_) length_ += s.size();
}

EncoderStatus SegmentedBlockBuffer::dataPointer(const std::uint8_t** data) const {
  // No segments also counts as contiguous: the call then succeeds with a null pointer and a length
  // of 0.
  if (!isRangeContiguous()) return encoderInvalidArgument;
  *data = segments_.empty() ? nullptr : segments_.front().data();
  return encoderOK;
}

EncoderStatus SegmentedBlockBuffer::copyDataBytes(std::span<std::uint8_t> destination) const {
  if (destination.size() < length_) return encoderInvalidArgument;
  std::size_t at = 0;
  for (const ByteBuffer& s : segments_) {
    // Segments of 3 and 5 bytes land at offsets 0 and 3. Empty ones are skipped because memcpy
    // must not get a null pointer, even for zero bytes.
    if (!s.empty()) std::memcpy(destination.data() + at, s.data(), s.size());
    at += s.size();
  }
  return encoderOK;
}

VideoFormatDescription::VideoFormatDescription(EncoderCodec codec, std::int32_t width, std::int32_t height,
                                               std::vector<ByteBuffer> parameterSets)
    : codec_(codec), width_(width), height_(height), parameterSets_(std::move(parameterSets)) {}

VideoFormatDescription::ParameterSet VideoFormatDescription::parameterSetAtIndex(EncoderCodec reader,
                                                                                 std::size_t index) const {
  if (reader != codec_) return {encoderInvalidArgument, nullptr, 0, 0};
  if (index >= parameterSets_.size()) return {encoderInvalidArgument, nullptr, 0, parameterSets_.size()};
  const ByteBuffer& set = parameterSets_[index];
  // The pointer refers to bytes owned by this object and is valid only while it lives.
  return {encoderOK, set.data(), set.size(), parameterSets_.size()};
}

}  // namespace tarnwick
