/*
 * Turns the host's encoding choices into calls on an encoder factory, and the encoder's samples
 * into packets. Session creation and the hardware survey both try low latency first when asked,
 * then repeat without it. A sample becomes a packet by reading its sync flag, taking its bytes
 * without copying where possible, and adding parameter sets to keyframes. A separate routine draws
 * pages of mock text as input for measuring encoders. Sizes and products that do not fit are
 * saturated, so extreme values reach the encoder as limits and do not wrap.
 */
#include "HostCore/VideoEncoding.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Base/Error.h"

namespace tarnwick::VideoEncoding {

namespace {

// Ten minutes without an unrequested keyframe: on a screen stream keyframes
// come when the streamer forces one.
constexpr std::int64_t keyFrameIntervalSeconds = 600;

EncoderCodec encoderCodec(VideoCodec codec) {
  return codec == VideoCodec::hevc ? EncoderCodec::hevc : EncoderCodec::h264;
}

// A plain cast would turn 2^40 into 0; clamping gives 2147483647.
std::int32_t saturated32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Overflow needs two nonzero factors, so comparing their signs is enough to pick the limit: unlike
// signs give the minimum, like signs the maximum.
std::int64_t saturatedProduct(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (!__builtin_mul_overflow(a, b, &result)) return result;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// True only when the first entry holds the key with a bool that is true. A missing list, an empty
// list, a missing key or a value of another type all count as a sync frame.
bool isNotSync(const std::optional<std::vector<SampleAttachments>>& attachments) {
  if (!attachments || attachments->empty()) return false;
  const SampleAttachments& first = attachments->front();
  const auto entry = first.find(sampleAttachmentNotSyncKey);
  if (entry == first.end()) return false;
  const bool* flag = std::get_if<bool>(&entry->second);
  return flag && *flag;
}

}  // namespace

std::pair<EncoderStatus, std::unique_ptr<VideoEncoderSession>> makeSession(VideoEncoderFactory& factory,
                                                                           bool lowLatency, std::int64_t width,
                                                                           std::int64_t height, VideoCodec codec) {
  VideoEncoderSpecification specification;
  specification.codec = encoderCodec(codec);
  specification.width = saturated32(width);
  specification.height = saturated32(height);
  specification.preferHardware = true;
  specification.enableLowLatencyRateControl = lowLatency;
  VideoEncoderCreation created = factory.createSession(specification);
  // A session that arrives with a failing status is dropped, so callers can decide by the pointer
  // alone.
  if (created.status != encoderOK) created.session.reset();
  return {created.status, std::move(created.session)};
}

ConfiguredSession configuredSession(VideoEncoderFactory& factory, VideoCodec codec, std::int64_t width,
                                    std::int64_t height, std::int64_t frameRate, std::int64_t bitRate,
                                    RateControl rateControl) {
  auto [status, session] = makeSession(factory, rateControl == RateControl::lowLatency, width, height, codec);
  RateControl inUse = rateControl;
  // Only a low-latency request gets a second attempt. It overwrites `status`, so the error below
  // reports the last failure.
  if (!session && rateControl == RateControl::lowLatency) {
    std::tie(status, session) = makeSession(factory, false, width, height, codec);
    inUse = RateControl::standard;
  }
  // A factory can report success yet deliver no session; encoderNoEncoder then replaces the OK
  // status so the error carries a failure.
  if (!session) raise(VideoEncodingError::encoder(status == encoderOK ? encoderNoEncoder : status));

  // A refused property is not an error: the statuses are not examined.
  session->setProperty(EncoderProperty::realTime, true);
  // Reordered frames would have to wait for later ones before they could be sent.
  session->setProperty(EncoderProperty::allowFrameReordering, false);
  session->setProperty(EncoderProperty::profileLevel, codec == VideoCodec::hevc ? EncoderProfile::hevcMainAutoLevel
                                                                                : EncoderProfile::h264HighAutoLevel);
  session->setProperty(EncoderProperty::averageBitRate, bitRate);
  session->setProperty(EncoderProperty::expectedFrameRate, frameRate);
  // The same limit as the duration below, counted in frames: 60 frames per second for 600 seconds
  // is 36,000.
  session->setProperty(EncoderProperty::maxKeyFrameInterval, saturatedProduct(frameRate, keyFrameIntervalSeconds));
  session->setProperty(EncoderProperty::maxKeyFrameIntervalDuration, double(keyFrameIntervalSeconds));
  session->setProperty(EncoderProperty::prioritizeEncodingSpeedOverQuality, true);
  session->setProperty(EncoderProperty::maximizePowerEfficiency, false);
  session->setProperty(EncoderProperty::maxFrameDelayCount, std::int64_t{0});
  session->prepareToEncodeFrames();
  return {std::move(session), inUse};
}

std::vector<HardwareEncoder> hardwareEncoders(VideoEncoderFactory& factory, std::int64_t width, std::int64_t height,
                                              RateControl rateControl) {
  std::vector<HardwareEncoder> found;
  for (const VideoCodec codec : {VideoCodec::hevc, VideoCodec::h264}) {
    VideoEncoderSpecification specification;
    specification.codec = encoderCodec(codec);
    specification.width = saturated32(width);
    specification.height = saturated32(height);
    // Required here, while makeSession only prefers it: the survey must not be answered by a
    // software encoder.
    specification.requireHardware = true;
    specification.enableLowLatencyRateControl = rateControl == RateControl::lowLatency;
    VideoEncoderCreation created = factory.createSession(specification);
    // Each codec falls back by itself, so one may be found in low-latency mode and the other in
    // standard mode.
    if ((created.status != encoderOK || !created.session) && specification.enableLowLatencyRateControl) {
      specification.enableLowLatencyRateControl = false;
      created = factory.createSession(specification);
    }
    // The session's own report is checked as well, so an encoder that opened but is not hardware
    // accelerated is left out.
    if (created.status != encoderOK || !created.session || !created.session->isHardwareAccelerated()) continue;
    found.push_back({codec, created.session->encoderName()});
    created.session->invalidate();
  }
  return found;
}

std::vector<ByteBuffer> parameterSets(const VideoFormatDescription& format, VideoCodec codec) {
  const EncoderCodec reader = encoderCodec(codec);
  const VideoFormatDescription::ParameterSet first = format.parameterSetAtIndex(reader, 0);
  // The read of index 0 also tells how many sets there are, and the loop reuses it as the first
  // set.
  const std::size_t count = first.status == encoderOK ? first.count : 0;  // a failed read counts none
  std::vector<ByteBuffer> sets;
  sets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const VideoFormatDescription::ParameterSet set = i == 0 ? first : format.parameterSetAtIndex(reader, i);
    // Skipping a set shortens the result, so a position in it need not equal the format's index.
    if (set.status != encoderOK || !set.data) continue;
    sets.push_back(ByteBuffer::copy({set.data, set.size}));
  }
  return sets;
}

std::optional<ByteBuffer> blockBufferData(const std::shared_ptr<const BlockBuffer>& block) {
  if (!block) return std::nullopt;
  const std::size_t length = block->dataLength();
  const std::uint8_t* data = nullptr;
  // All three conditions must hold to share the memory; a contiguous block that yields no pointer
  // still gets copied below.
  if (block->isRangeContiguous() && block->dataPointer(&data) == encoderOK && data)
    return ByteBuffer::wrap(block, data, length);
  std::vector<std::uint8_t> copy(length, 0);
  if (block->copyDataBytes(copy) != encoderOK) return std::nullopt;
  return ByteBuffer(std::move(copy));
}

std::optional<VideoPacket> packet(const EncodedSample& sample, VideoCodec codec, std::int64_t width,
                                  std::int64_t height, std::uint32_t hostLatencyMicroseconds) {
  if (!sample.dataBuffer || !sample.formatDescription) return std::nullopt;
  std::optional<ByteBuffer> data = blockBufferData(sample.dataBuffer);
  if (!data) return std::nullopt;
  VideoPacket p;
  p.codec = codec;
  p.isKeyframe = !isNotSync(sample.attachments);
  p.width = width;
  p.height = height;
  p.hostLatencyMicroseconds = hostLatencyMicroseconds;
  // Keyframes carry the parameter sets so that a decoder can start at any of them; other frames
  // leave the list empty.
  if (p.isKeyframe) p.parameterSets = parameterSets(*sample.formatDescription, codec);
  p.data = std::move(*data);
  return p;
}

std::optional<ImageBuffer> probeFrame(std::int64_t width, std::int64_t height, std::int64_t offset) {
  if (width <= 0 || height <= 0) return std::nullopt;
  std::optional<ImageBuffer> image =
      ImageBuffer::create(PixelFormat::nv12VideoRange, std::size_t(width), std::size_t(height));
  if (!image) return std::nullopt;
  const ImagePlane luma = image->plane(0);
  const ImagePlane chroma = image->plane(1);
  // A fifth of the width: 384 of 1920 pixels, and none when the width is below 5.
  const std::int64_t bar = width / 5;
  for (std::int64_t y = 0; y < height; ++y) {
    // Rows are bytesPerRow apart, which may be more than the width.
    std::uint8_t* row = luma.data + std::size_t(y) * luma.bytesPerRow;
    const std::int64_t r = y + offset;
    const std::int64_t line = r / 18;
    const std::int64_t band = r - 18 * line;
    std::memset(row, 200, std::size_t(bar));  // the light side bar
    for (std::int64_t x = bar; x < width; ++x) {
      const bool ink = band >= 4 && band <= 13 && (x / 7 + 13 * line) % 11 <= 6 && (31 * x + 17 * line) % 5 != 0;
      row[x] = ink ? 30 : 235;
    }
  }
  std::memset(chroma.data, 128, chroma.bytesPerRow * std::size_t(height / 2));
  return image;
}

}  // namespace tarnwick::VideoEncoding
