// Writing messages: the type byte, then the fields in declared order with
// fixed big-endian widths. Integers are clamped to their field's range; the
// bulk bytes of the six bulk kinds are returned apart, never copied.

#include <algorithm>
#include <concepts>
#include <limits>
#include <utility>

#include "Base/ByteWriter.h"
#include "Base/Error.h"
#include "RemoteCore/HostMessage.h"
#include "RemoteCore/HostProtocolError.h"

namespace tarnwick {
namespace {

// The largest value a 32-bit count or frame length can hold.
constexpr std::uint64_t maxU32 = std::numeric_limits<std::uint32_t>::max();

// Saturates instead of wrapping: for a 16-bit field -5 becomes 0, 70,000 becomes 65,535 and 1,080
// stays as it is. The std::cmp functions compare by mathematical value; a plain comparison of
// mixed signedness could turn -1 into a huge positive number.
template <std::unsigned_integral U, std::integral T>
U clamped(T value) {
  if (std::cmp_less(value, 0)) return 0;
  if (std::cmp_greater(value, std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
  return static_cast<U>(value);
}

// Size of the body the message writes, so the writer allocates once.
std::size_t reserveFor(const HostMessage& message) {
  std::size_t extra = 0;
  if (const auto* video = message.as<HostMessage::Video>()) {
    // The 4 is the byte count written in front of each set.
    for (const auto& set : video->packet.parameterSets) extra += 4 + set.size();
  } else if (const auto* camera = message.as<HostMessage::CameraVideo>()) {
    for (const auto& set : camera->packet.parameterSets) extra += 4 + set.size();
  } else if (const auto* cursor = message.as<HostMessage::CursorImage>()) {
    extra = cursor->pixels.size();
  }
  // The 96 is a flat allowance for the fixed fields and short text. Long text is not measured, and
  // bulk data is left out because it never enters the writer. This is only a reservation: frame()
  // takes the real length from what was written.
  return 96 + extra;
}

// Visitor for std::visit with one overload per message kind, so a kind added to the variant
// without an overload does not compile. Each overload writes its fields in the order BodyReader
// reads them and returns the bulk bytes that belong after them, or nothing. The writer is borrowed
// and must outlive this object.
class BodyWriter {
 public:
  explicit BodyWriter(ByteWriter& out) : w_(out) {}

  using Payload = std::optional<ByteBuffer>;

  Payload operator()(const HostMessage::Hello& m) {
    w_.u16(m.version);
    text(m.deviceID);
    text(m.deviceName);
    w_.u16(clamped<std::uint16_t>(m.maxWidth));
    w_.u16(clamped<std::uint16_t>(m.maxHeight));
    w_.u8(clamped<std::uint8_t>(m.scale));
    bytes(m.proof);
    // Must stay last: the reader detects this field by whether any bytes remain.
    trailing(m.features.rawValue);
    return {};
  }
  Payload operator()(const HostMessage::Pointer& m) {
    position(m.x, m.y);
    w_.u8(m.buttons.rawValue);
    return {};
  }
  Payload operator()(const HostMessage::Scroll& m) {
    position(m.x, m.y);
    w_.f32(m.deltaX);
    w_.f32(m.deltaY);
    w_.u8(static_cast<std::uint8_t>(m.phase));
    return {};
  }
  Payload operator()(const HostMessage::Key& m) {
    w_.u32(m.keysym);
    w_.u8(m.isDown ? 1 : 0);
    return {};
  }
  Payload operator()(const HostMessage::RequestKeyframe&) { return {}; }
  Payload operator()(const HostMessage::Ping& m) {
    w_.u64(m.clientTime);
    trailing(m.lastRoundTrip);
    return {};
  }
  Payload operator()(const HostMessage::PairRequest& m) {
    w_.u16(m.version);
    text(m.deviceID);
    text(m.deviceName);
    bytes(m.publicKey);
    bytes(m.proof);
    return {};
  }
  Payload operator()(const HostMessage::CameraVideo& m) { return videoHead(m.packet); }
  Payload operator()(const HostMessage::CameraStopped&) { return {}; }
  Payload operator()(const HostMessage::Magnify& m) {
    position(m.x, m.y);
    w_.f32(m.delta);
    w_.u8(static_cast<std::uint8_t>(m.phase));
    return {};
  }
  Payload operator()(const HostMessage::MicrophoneAudio& m) { return audioHead(m.packet); }
  Payload operator()(const HostMessage::FileChunk& m) {
    w_.u32(m.chunk.transfer);
    text(m.chunk.name);
    w_.u64(m.chunk.totalBytes);
    w_.u64(m.chunk.offset);
    // Returned without a count, since the reader takes all that remains as the data. Nothing may
    // be written after the fields above.
    return m.chunk.data;
  }
  Payload operator()(const HostMessage::Welcome& m) {
    w_.u16(m.version);
    text(m.name);
    w_.u16(clamped<std::uint16_t>(m.width));
    w_.u16(clamped<std::uint16_t>(m.height));
    trailing(m.features.rawValue);
    return {};
  }
  Payload operator()(const HostMessage::Pong& m) {
    w_.u64(m.clientTime);
    return {};
  }
  Payload operator()(const HostMessage::Video& m) { return videoHead(m.packet); }
  Payload operator()(const HostMessage::Clipboard& m) { return textOnly(m.text); }
  Payload operator()(const HostMessage::Goodbye& m) { return textOnly(m.reason); }
  Payload operator()(const HostMessage::CursorImage& m) {
    w_.u16(clamped<std::uint16_t>(m.width));
    w_.u16(clamped<std::uint16_t>(m.height));
    w_.u16(clamped<std::uint16_t>(m.hotspotX));
    w_.u16(clamped<std::uint16_t>(m.hotspotY));
    w_.bytes(m.pixels.span());  // part of the body: cursor images are not a bulk kind
    return {};
  }
  Payload operator()(const HostMessage::CursorPosition& m) {
    position(m.x, m.y);
    return {};
  }
  Payload operator()(const HostMessage::PairAccepted& m) {
    text(m.hostID);
    text(m.hostName);
    bytes(m.publicKey);
    return {};
  }
  Payload operator()(const HostMessage::RequestCameraKeyframe&) { return {}; }
  Payload operator()(const HostMessage::Audio& m) { return audioHead(m.packet); }
  Payload operator()(const HostMessage::MicrophoneDemand& m) {
    w_.u8(m.on ? 1 : 0);
    return {};
  }
  Payload operator()(const HostMessage::ClipboardImage& m) {
    w_.u32(m.chunk.transfer);
    text(m.chunk.type);
    w_.u32(clamped<std::uint32_t>(m.chunk.totalBytes));
    w_.u32(clamped<std::uint32_t>(m.chunk.offset));
    return m.chunk.data;
  }
  Payload operator()(const HostMessage::FileSaved& m) {
    w_.u32(m.transfer);
    text(m.name);
    return {};
  }
  Payload operator()(const HostMessage::FileRefused& m) {
    w_.u32(m.transfer);
    text(m.reason);
    return {};
  }
  Payload operator()(const HostMessage::Notice& m) { return textOnly(m.text); }
  Payload operator()(const HostMessage::MacSetup& m) {
    // A longer list loses its tail; the count always matches the items written.
    const std::size_t count = std::min<std::size_t>(m.items.size(), 255);
    w_.u8(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      w_.u32(m.items[i].features.rawValue);
      text(m.items[i].text);
    }
    return {};
  }

 private:
  // A 32-bit byte count; a longer field would wrap its count and corrupt
  // the stream, so it is refused.
  void count(std::size_t n) {
    // Tested before the cast, which would turn 4,294,967,296 into a count of 0.
    if (n > maxU32) raise(HostProtocolError::messageTooLarge(static_cast<std::int64_t>(n)));
    w_.u32(static_cast<std::uint32_t>(n));
  }
  void text(std::string_view s) {
    count(s.size());
    w_.bytes(s);
  }
  void bytes(const ByteBuffer& b) {
    count(b.size());
    w_.bytes(b.span());
  }
  Payload textOnly(std::string_view s) {
    text(s);
    return {};
  }
  // Zero is written as no bytes at all, and the reader turns a missing field back into zero. A
  // Ping is therefore 9 bytes with its type byte when the round trip is zero, and 13 otherwise.
  void trailing(std::uint32_t value) {
    if (value != 0) w_.u32(value);
  }
  // Positions outside the 16-bit range stick to its edge: (-3, 70000) goes out as (0, 65535).
  void position(std::int64_t x, std::int64_t y) {
    w_.u16(clamped<std::uint16_t>(x));
    w_.u16(clamped<std::uint16_t>(y));
  }
  // Writes everything that precedes the picture data and hands the data back. Video and
  // CameraVideo share it, as they share videoPacket() on the reading side, so a layout change
  // affects both directions of video.
  Payload videoHead(const VideoPacket& p) {
    w_.u8(static_cast<std::uint8_t>(p.codec));
    w_.u8(p.isKeyframe ? 1 : 0);
    w_.u16(clamped<std::uint16_t>(p.width));
    w_.u16(clamped<std::uint16_t>(p.height));
    w_.u32(p.hostLatencyMicroseconds);
    // Exactly as many sets as the count says, so a longer list cannot
    // desynchronise the reader.
    const std::size_t sets = std::min<std::size_t>(p.parameterSets.size(), 255);
    w_.u8(static_cast<std::uint8_t>(sets));
    for (std::size_t i = 0; i < sets; ++i) bytes(p.parameterSets[i]);
    return p.data;
  }
  // Shared by Audio and MicrophoneAudio. The samples follow the channel byte directly, with no
  // count.
  Payload audioHead(const AudioPacket& p) {
    w_.u8(static_cast<std::uint8_t>(p.format));
    w_.u32(clamped<std::uint32_t>(p.sampleRate));
    w_.u8(clamped<std::uint8_t>(p.channels));
    return p.samples;
  }

  ByteWriter& w_;
};

// The type byte goes first because it selects the reader's case. encode() and frame() both come
// through here, so their bodies are identical and differ only in the length in front.
std::optional<ByteBuffer> writeBody(const HostMessage& message, ByteWriter& out) {
  out.u8(message.typeCode());
  return std::visit(BodyWriter(out), message.kind());
}

// Joins the two parts in wire order. With no payload, or an empty one, the first part already is
// the whole message and no joined buffer is built.
ByteBuffer concatenated(const ByteBuffer& first, const std::optional<ByteBuffer>& second) {
  if (!second || second->empty()) return first;
  std::vector<std::uint8_t> all;
  all.reserve(first.size() + second->size());  // reserve, not resize: no zero fill before the copy
  all.insert(all.end(), first.begin(), first.end());
  all.insert(all.end(), second->begin(), second->end());
  return ByteBuffer(std::move(all));
}

}  // namespace

// Gives the body without a length prefix. The payload must follow the written part directly to
// form what decode() expects.
EncodedMessage HostMessage::encode() const {
  ByteWriter out(reserveFor(*this));
  auto payload = writeBody(*this, out);
  return {ByteBuffer(out.take()), std::move(payload)};
}

// Puts a four-byte length before the body. The length counts the type byte, the fields and the
// payload, but not itself: a Pointer has 1 + 2 + 2 + 1 = 6 body bytes, so the prefix says 6 and
// the frame is 10 bytes long.
MessageFrame HostMessage::frame() const {
  ByteWriter out(4 + reserveFor(*this));
  out.u32(0);  // the length, patched below
  auto payload = writeBody(*this, out);
  // The payload is not in the writer but still belongs to the frame, so its size is added here.
  // The sum is 64-bit so that a total beyond the 32-bit limit is seen and refused, not wrapped.
  const std::uint64_t length = (out.size() - 4) + static_cast<std::uint64_t>(payload ? payload->size() : 0);
  if (length > maxU32) raise(HostProtocolError::messageTooLarge(static_cast<std::int64_t>(length)));
  // Has to happen before take() hands the bytes over.
  out.patchU32(0, static_cast<std::uint32_t>(length));
  return {ByteBuffer(out.take()), std::move(payload)};
}

// One contiguous buffer, at the cost of copying a non-empty payload; frame() avoids that copy by
// keeping the parts apart.
ByteBuffer HostMessage::framedData() const {
  auto [head, payload] = frame();
  return concatenated(head, payload);
}

// The result is a complete body that decode() can take as it is.
ByteBuffer HostMessage::encodedData() const {
  auto [body, payload] = encode();
  return concatenated(body, payload);
}

}  // namespace tarnwick
