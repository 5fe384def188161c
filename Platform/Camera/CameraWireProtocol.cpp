/*
 * Turns message fields into bytes and back, in write and read pairs. Nothing in the bytes names a
 * field, so both halves of a pair must handle the same fields in the same order and width. Larger
 * records are built from smaller pairs: formats and frames from times and pixel format codes,
 * properties from texts, times and plain integers.
 */
#include "Platform/Camera/CameraWireProtocol.h"

namespace tarnwick::CameraWire {

std::optional<CameraError> errorOf(Status status) {
  switch (status) {
    case Status::ok: return std::nullopt;
    case Status::noSuchObject: return CameraError{CameraError::Code::noSuchObject, {}};
    case Status::notAuthorized: return CameraError{CameraError::Code::notAuthorized, {}};
    case Status::refused: return CameraError{CameraError::Code::refused, {}};
  }
  // Reached when a byte outside the enum was cast to Status, which its fixed underlying type
  // permits: 9, for example, ends up here.
  return CameraError{CameraError::Code::protocolViolation, {}};
}

void writeText(ByteWriter& out, std::string_view text) {
  // A longer text loses its tail without an error: 600 bytes go out as 512. The cut keeps the
  // length within the 16-bit prefix and within what readText accepts.
  if (text.size() > maxTextSize) text = text.substr(0, maxTextSize);
  out.u16(static_cast<std::uint16_t>(text.size()));
  out.bytes(text);
}

std::string readText(ByteReader& in) {
  const std::size_t length = in.u16();
  // Checked before the text is taken, so a length of 513 is rejected even when the packet holds
  // that many bytes.
  if (length > maxTextSize) throw Malformed{};
  return std::string(in.text(length));
}

void writeTime(ByteWriter& out, MediaTime time) {
  out.i64(time.value);
  out.i32(time.timescale);
}

MediaTime readTime(ByteReader& in) {
  MediaTime time;
  time.value = in.i64();
  time.timescale = in.i32();
  // Zero passes, so code that divides by the timescale has to check it first.
  if (time.timescale < 0) throw Malformed{};
  return time;
}

namespace {
PixelFormat pixelFormatOf(std::uint32_t code) {
  if (code == fourCharCodeBGRA) return PixelFormat::bgra;
  if (code == fourCharCode420v) return PixelFormat::nv12VideoRange;
  // An unknown code has no fallback, so a new pixel format needs a case here as well as in
  // fourCharCode.
  throw Malformed{};
}
}  // namespace

void writeFormat(ByteWriter& out, const CameraStreamFormat& format) {
  out.u32(fourCharCode(format.pixelFormat));
  out.u32(format.width);
  out.u32(format.height);
  writeTime(out, format.minFrameDuration);
  writeTime(out, format.maxFrameDuration);
}

CameraStreamFormat readFormat(ByteReader& in) {
  CameraStreamFormat format;
  format.pixelFormat = pixelFormatOf(in.u32());
  format.width = in.u32();
  format.height = in.u32();
  format.minFrameDuration = readTime(in);
  format.maxFrameDuration = readTime(in);
  return format;
}

void writeFrame(ByteWriter& out, const FrameRecord& frame) {
  writeTime(out, frame.duration);
  writeTime(out, frame.presentationTime);
  out.u32(fourCharCode(frame.layout.format));
  out.u32(frame.layout.width);
  out.u32(frame.layout.height);
  // Both plane slots are written whatever the format, so the record has a fixed size: 24 bytes of
  // times, 12 of format and dimensions and 32 of planes, 68 in all.
  for (std::size_t p = 0; p < 2; ++p) {
    out.u64(frame.layout.offsets[p]);
    out.u64(frame.layout.bytesPerRow[p]);
  }
}

FrameRecord readFrame(ByteReader& in) {
  FrameRecord frame;
  frame.duration = readTime(in);
  frame.presentationTime = readTime(in);
  frame.layout.format = pixelFormatOf(in.u32());
  frame.layout.width = in.u32();
  frame.layout.height = in.u32();
  for (std::size_t p = 0; p < 2; ++p) {
    frame.layout.offsets[p] = in.u64();
    frame.layout.bytesPerRow[p] = in.u64();
  }
  return frame;
}

// A presence mask (the property set's bits), then each present value in the
// order of the bits.
void writeProperties(ByteWriter& out, const CameraProperties& p) {
  // The mask must name exactly the values that follow; a bit without its value would make the
  // reader take the next field for it.
  out.u32(p.present().rawValue);
  if (p.manufacturer) writeText(out, *p.manufacturer);
  if (p.transportType) out.u32(*p.transportType);
  if (p.model) writeText(out, *p.model);
  if (p.activeFormatIndex) out.u32(*p.activeFormatIndex);
  if (p.frameDuration) writeTime(out, *p.frameDuration);
  if (p.sinkBufferQueueSize) out.u32(*p.sinkBufferQueueSize);
  if (p.sinkBuffersRequiredForStartup) out.u32(*p.sinkBuffersRequiredForStartup);
  if (p.sinkBufferUnderrunCount) out.u32(*p.sinkBufferUnderrunCount);
  if (p.sinkEndOfData) out.u8(*p.sinkEndOfData ? 1 : 0);
}

// Mirrors writeProperties line by line, so a new property goes at the same place in both. A mask
// with only the model and frame duration bits reads a text, then a time, and leaves the other
// fields empty.
CameraProperties readProperties(ByteReader& in) {
  using Set = CameraPropertySet;
  const Set mask(in.u32());
  CameraProperties p;
  if (mask.contains(Set::providerManufacturer)) p.manufacturer = readText(in);
  if (mask.contains(Set::deviceTransportType)) p.transportType = in.u32();
  if (mask.contains(Set::deviceModel)) p.model = readText(in);
  if (mask.contains(Set::streamActiveFormatIndex)) p.activeFormatIndex = in.u32();
  if (mask.contains(Set::streamFrameDuration)) p.frameDuration = readTime(in);
  if (mask.contains(Set::streamSinkBufferQueueSize)) p.sinkBufferQueueSize = in.u32();
  if (mask.contains(Set::streamSinkBuffersRequiredForStartup)) p.sinkBuffersRequiredForStartup = in.u32();
  if (mask.contains(Set::streamSinkBufferUnderrunCount)) p.sinkBufferUnderrunCount = in.u32();
  if (mask.contains(Set::streamSinkEndOfData)) p.sinkEndOfData = in.u8() != 0;
  return p;
}

}  // namespace tarnwick::CameraWire
