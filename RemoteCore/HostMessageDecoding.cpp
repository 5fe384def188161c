// Reading messages. Every read is bounds-checked; a body that ends inside a
// field, declares more bytes than it holds, or carries an inconsistent
// packet fails with `truncated`, and nothing partial is returned. Bulk
// fields are slices of the received body; text is repaired to valid UTF-8.

#include "Base/ByteReader.h"
#include "Base/Error.h"
#include "RemoteCore/HostMessage.h"
#include "RemoteCore/HostProtocolError.h"
#include "RemoteCore/Utf8Repair.h"

namespace tarnwick {
namespace {

// Walks one body from front to back with a single cursor, so the order of the reads in each case
// is the wire layout. Swapping two reads changes the format and breaks the match with BodyWriter.
// An instance decodes one message, because message() consumes the cursor.
class BodyReader {
 public:
  explicit BodyReader(const ByteBuffer& body) : r_(body) {}

  HostMessage message() {
    using M = HostMessage;
    const std::uint8_t code = r_.u8();
    switch (code) {
      case M::Hello::typeCode: {
        M::Hello m;
        m.version = r_.u16();
        m.deviceID = text();
        m.deviceName = text();
        m.maxWidth = r_.u16();
        m.maxHeight = r_.u16();
        m.scale = r_.u8();
        m.proof = bytes();
        // Has to be the last read, because only the end of the body tells whether the field is
        // there. A body that stops after the proof gives no features; one to three stray bytes are
        // not the end, so the four-byte read fails.
        m.features = HostFeatures(trailing());
        return m;
      }
      case M::Pointer::typeCode: {
        M::Pointer m;
        m.x = r_.u16();
        m.y = r_.u16();
        m.buttons = PointerButtons(r_.u8());
        return m;
      }
      case M::Scroll::typeCode: {
        M::Scroll m;
        m.x = r_.u16();
        m.y = r_.u16();
        m.deltaX = r_.f32();
        m.deltaY = r_.f32();
        m.phase = phase();
        return m;
      }
      case M::Key::typeCode: {
        M::Key m;
        m.keysym = r_.u32();
        m.isDown = flag();
        return m;
      }
      case M::RequestKeyframe::typeCode: return M::RequestKeyframe{};
      case M::Ping::typeCode: {
        M::Ping m;
        m.clientTime = r_.u64();
        // Zero stands for both a missing field and a zero sent as such; the writer leaves zero
        // out.
        m.lastRoundTrip = trailing();
        return m;
      }
      case M::PairRequest::typeCode: {
        M::PairRequest m;
        m.version = r_.u16();
        m.deviceID = text();
        m.deviceName = text();
        m.publicKey = bytes();
        m.proof = bytes();
        return m;
      }
      case M::CameraVideo::typeCode: return M::CameraVideo{videoPacket()};
      case M::CameraStopped::typeCode: return M::CameraStopped{};
      case M::Magnify::typeCode: {
        M::Magnify m;
        m.x = r_.u16();
        m.y = r_.u16();
        m.delta = r_.f32();
        m.phase = phase();
        return m;
      }
      case M::MicrophoneAudio::typeCode: return M::MicrophoneAudio{audioPacket()};
      case M::FileChunk::typeCode: {
        M::FileChunk m;
        m.chunk.transfer = r_.u32();
        m.chunk.name = text();
        m.chunk.totalBytes = r_.u64();
        m.chunk.offset = r_.u64();
        m.chunk.data = rest();
        return m;
      }
      case M::Welcome::typeCode: {
        M::Welcome m;
        m.version = r_.u16();
        m.name = text();
        m.width = r_.u16();
        m.height = r_.u16();
        m.features = HostFeatures(trailing());
        return m;
      }
      case M::Pong::typeCode: return M::Pong{r_.u64()};
      case M::Video::typeCode: return M::Video{videoPacket()};
      case M::Clipboard::typeCode: return M::Clipboard{text()};
      case M::Goodbye::typeCode: return M::Goodbye{text()};
      case M::CursorImage::typeCode: {
        M::CursorImage m;
        m.width = r_.u16();
        m.height = r_.u16();
        m.hotspotX = r_.u16();
        m.hotspotY = r_.u16();
        // 64-bit: 65,535 x 65,535 x 4 does not fit in 32 bits.
        const std::uint64_t expected = static_cast<std::uint64_t>(m.width) * static_cast<std::uint64_t>(m.height) * 4;
        // The pixels carry no count of their own, so what is left must match the dimensions
        // exactly: a 16 x 16 image needs 1,024 bytes, and 1,023 or 1,025 are refused. A zero width
        // or height needs an empty remainder.
        if (r_.remaining() != expected) raise(HostProtocolError::truncated());
        m.pixels = rest();
        return m;
      }
      case M::CursorPosition::typeCode: {
        M::CursorPosition m;
        m.x = r_.u16();
        m.y = r_.u16();
        return m;
      }
      case M::PairAccepted::typeCode: {
        M::PairAccepted m;
        m.hostID = text();
        m.hostName = text();
        m.publicKey = bytes();
        return m;
      }
      case M::RequestCameraKeyframe::typeCode: return M::RequestCameraKeyframe{};
      case M::Audio::typeCode: return M::Audio{audioPacket()};
      case M::MicrophoneDemand::typeCode: return M::MicrophoneDemand{flag()};
      case M::ClipboardImage::typeCode: {
        M::ClipboardImage m;
        m.chunk.transfer = r_.u32();
        m.chunk.type = text();
        // Total and offset are 32 bits wide here, while a file chunk carries them in 64; the two
        // layouts are not interchangeable.
        m.chunk.totalBytes = r_.u32();
        m.chunk.offset = r_.u32();
        m.chunk.data = rest();
        return m;
      }
      case M::FileSaved::typeCode: {
        M::FileSaved m;
        m.transfer = r_.u32();
        m.name = text();
        return m;
      }
      case M::FileRefused::typeCode: {
        M::FileRefused m;
        m.transfer = r_.u32();
        m.reason = text();
        return m;
      }
      case M::Notice::typeCode: return M::Notice{text()};
      case M::MacSetup::typeCode: {
        M::MacSetup m;
        const std::uint8_t count = r_.u8();
        m.items.reserve(count);
        // An 8-bit index is enough: with the largest count, 255, it stops on reaching 255 and does
        // not wrap to 0.
        for (std::uint8_t i = 0; i < count; ++i) {
          MacSetupItem item;
          item.features = HostFeatures(r_.u32());
          item.text = text();
          m.items.push_back(std::move(item));
        }
        return m;
      }
      default: raise(HostProtocolError::unknownMessage(code));
    }
  }

 private:
  // A 32-bit byte count, then that many bytes: 00 00 00 02 68 69 reads as "hi". Repair runs after
  // the counted bytes are taken, so a change in the string's length cannot shift the fields that
  // follow.
  std::string text() {
    const std::uint32_t n = r_.u32();
    return repairUtf8(r_.text(n));
  }
  // `b` fields are small (keys, proofs, parameter sets): copied, so they do
  // not keep the whole received frame alive.
  ByteBuffer bytes() {
    const std::uint32_t n = r_.u32();
    return ByteBuffer::copy(r_.bytes(n));
  }
  // Takes everything up to the end of the body, with no count in front, so it must be the final
  // read of a message. The slice keeps the received body's storage in use for as long as it is
  // held.
  ByteBuffer rest() { return r_.slice(r_.remaining()); }
  bool flag() { return r_.u8() != 0; }
  // An unknown phase becomes none and the message is still accepted, unlike an unknown codec or
  // audio format, which is refused.
  ScrollPhase phase() { return scrollPhase(r_.u8()).value_or(ScrollPhase::none); }
  // An optional trailing u32: absent at the end of the body, else 4 bytes.
  std::uint32_t trailing() { return r_.atEnd() ? 0 : r_.u32(); }

  VideoPacket videoPacket() {
    VideoPacket p;
    const std::uint8_t codec = r_.u8();
    // Compared as a raw byte before the cast, so no out-of-range value becomes a VideoCodec. h264
    // is the upper bound: a codec numbered above it is refused until this line changes.
    if (codec > static_cast<std::uint8_t>(VideoCodec::h264)) raise(HostProtocolError::unsupportedFormat(codec));
    p.codec = static_cast<VideoCodec>(codec);
    p.isKeyframe = flag();
    p.width = r_.u16();
    p.height = r_.u16();
    p.hostLatencyMicroseconds = r_.u32();
    const std::uint8_t sets = r_.u8();
    p.parameterSets.reserve(sets);
    // Each set has its own 32-bit count, and together they end where the picture data begins.
    for (std::uint8_t i = 0; i < sets; ++i) p.parameterSets.push_back(bytes());
    p.data = rest();
    return p;
  }

  AudioPacket audioPacket() {
    AudioPacket p;
    const std::uint8_t format = r_.u8();
    if (format > static_cast<std::uint8_t>(AudioFormat::opus)) raise(HostProtocolError::unsupportedFormat(format));
    p.format = static_cast<AudioFormat>(format);
    p.sampleRate = r_.u32();
    p.channels = r_.u8();
    p.samples = rest();
    // Must come before the next check, which divides by the channel count. It applies to every
    // format, not just PCM.
    if (p.channels == 0) raise(HostProtocolError::truncated());
    // PCM has to hold whole frames of two bytes per channel. In stereo a frame is 4 bytes, so
    // 1,920 bytes pass and 1,922 are refused. Opus data is compressed, so its size says nothing
    // about frames.
    if (p.format == AudioFormat::pcm16 && p.samples.size() % (static_cast<std::size_t>(p.channels) * 2) != 0)
      raise(HostProtocolError::truncated());
    return p;
  }

  ByteReader r_;
};

}  // namespace

// Expects the body without its four-byte length, starting at the type byte. Reads past the end
// surface as ReadPastEnd and are turned into the protocol's own error here, so the reading code
// needs no length checks of its own; other protocol errors pass through unchanged.
HostMessage HostMessage::decode(const ByteBuffer& body) {
  try {
    return BodyReader(body).message();
  } catch (const ReadPastEnd&) {
    raise(HostProtocolError::truncated());
  }
}

}  // namespace tarnwick
