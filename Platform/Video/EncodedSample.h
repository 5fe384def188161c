#pragma once
// What a video encoder session hands to its output handler for one frame:
// the frame's bytes (NAL units behind 4-byte big-endian lengths, never start
// codes), the stream's format description with its parameter sets, and the
// per-sample attachments that say whether the frame is a sync frame.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Base/ByteBuffer.h"
#include "Base/MediaTime.h"

namespace tarnwick {

enum class EncoderCodec { hevc, h264 };

// Status codes of the encoder platform: 0 is success, anything else a
// failure (the Linux backend passes FFmpeg's negative error codes through).
using EncoderStatus = std::int32_t;
inline constexpr EncoderStatus encoderOK = 0;
inline constexpr EncoderStatus encoderPropertyNotSupported = -12900;
inline constexpr EncoderStatus encoderInvalidArgument = -12902;
inline constexpr EncoderStatus encoderInvalidSession = -12903;
inline constexpr EncoderStatus encoderNoEncoder = -12908;

// The bytes of one encoded frame, possibly in several pieces.
class BlockBuffer {
 public:
  virtual ~BlockBuffer() = default;
  virtual std::size_t dataLength() const = 0;
  // True when the whole buffer is one contiguous range of memory.
  virtual bool isRangeContiguous() const = 0;
  // A direct pointer to the whole range, when it is contiguous.
  virtual EncoderStatus dataPointer(const std::uint8_t** data) const = 0;
  // Copies dataLength() bytes from offset 0 into `destination`.
  virtual EncoderStatus copyDataBytes(std::span<std::uint8_t> destination) const = 0;
};

// A buffer of one or more byte runs.
class SegmentedBlockBuffer final : public BlockBuffer {
 public:
  explicit SegmentedBlockBuffer(std::vector<ByteBuffer> segments);
  std::size_t dataLength() const override { return length_; }
  bool isRangeContiguous() const override { return segments_.size() <= 1; }
  EncoderStatus dataPointer(const std::uint8_t** data) const override;
  EncoderStatus copyDataBytes(std::span<std::uint8_t> destination) const override;

 private:
  std::vector<ByteBuffer> segments_;
  std::size_t length_ = 0;
};

// The stream's format: codec, picture size and parameter sets (VPS, SPS,
// PPS for HEVC; SPS, PPS for H.264), each a bare NAL unit.
class VideoFormatDescription {
 public:
  struct ParameterSet {
    EncoderStatus status = encoderOK;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t count = 0;  // the number of parameter sets, on every read
  };

  VideoFormatDescription(EncoderCodec codec, std::int32_t width, std::int32_t height,
                         std::vector<ByteBuffer> parameterSets);
  virtual ~VideoFormatDescription() = default;

  EncoderCodec codec() const { return codec_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  // Reads parameter set `index` with the reader of `reader`'s codec; a reader
  // of the other codec, or an index past the end, fails (count stays valid
  // for a matching reader).
  virtual ParameterSet parameterSetAtIndex(EncoderCodec reader, std::size_t index) const;

 private:
  EncoderCodec codec_;
  std::int32_t width_;
  std::int32_t height_;
  std::vector<ByteBuffer> parameterSets_;
};

// One per-sample attachment dictionary. Values are typed as the platform
// stores them; the encoder's "not sync" flag is a Boolean under notSyncKey.
using AttachmentValue = std::variant<bool, std::int64_t, double, std::string>;
using SampleAttachments = std::map<std::string, AttachmentValue>;
inline constexpr const char* sampleAttachmentNotSyncKey = "NotSync";

struct EncodedSample {
  std::shared_ptr<const BlockBuffer> dataBuffer;
  std::shared_ptr<const VideoFormatDescription> formatDescription;
  std::optional<std::vector<SampleAttachments>> attachments;
  MediaTime presentationTime;
};

}  // namespace tarnwick
