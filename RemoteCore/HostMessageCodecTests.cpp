/*
 * Pins the wire format of session messages, byte for byte, in both directions. goldenTable() pairs
 * messages with their expected bytes, and several tests walk it to check encoding, framing,
 * decoding and truncated input. Separate tables hold unusual bodies that must decode and malformed
 * ones that must fail with a particular error. The remaining tests cover limits: counts held in
 * one byte, lengths held in 32 bits, and bulk data that must be shared instead of copied. Expected
 * bytes are written as text and converted by hex().
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "Base/Error.h"
#include "RemoteCore/HostMessage.h"
#include "RemoteCore/HostProtocolError.h"

namespace tarnwick {
namespace {

using M = HostMessage;

// "02 FF 0a" -> bytes; spaces are ignored, quoted runs are ASCII: "'hi' 00".
ByteBuffer hex(std::string_view text) {
  // Each branch moves `i` past what it consumed: one space, a whole quoted run, or two hex digits.
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '\'') {
      // A quoted run must have its closing quote, because the end found here bounds the loop
      // below.
      const std::size_t end = text.find('\'', i + 1);
      for (std::size_t k = i + 1; k < end; ++k) out.push_back(static_cast<std::uint8_t>(text[k]));
      i = end + 1;
    } else {
      // The two digits of a byte must be adjacent. A '|' is not accepted, since std::stoi throws
      // on it, so callers remove the bar first.
      out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return ByteBuffer(std::move(out));
}

ByteBuffer bytes(std::initializer_list<std::uint8_t> b) { return ByteBuffer(std::vector<std::uint8_t>(b)); }

// The error `f` throws, or nothing when it succeeds.
template <typename F>
std::optional<HostProtocolError> errorOf(F f) {
  // Only protocol errors are turned into a value. Any other exception passes through and fails the
  // calling test, so it cannot be mistaken for an expected refusal.
  try {
    f();
  } catch (const Failure<HostProtocolError>& failure) {
    return failure.value();
  }
  return std::nullopt;
}

// The decoded message is dropped; callers care only whether decoding failed and how.
std::optional<HostProtocolError> decodeError(const ByteBuffer& body) {
  return errorOf([&] { M::decode(body); });
}

// One message and its exact bytes. The text uses the notation of hex(), with a '|' between body
// and bulk payload for the bulk kinds.
struct Golden {
  const char* name;
  HostMessage message;
  const char* encoded;                                // body followed by the bulk payload
  // Left empty when the round trip is exact. Clamped rows need it because the original value is
  // lost on the wire.
  std::optional<HostMessage> decoded = std::nullopt;  // when decoding does not give `message` back (clamping)
};

// Built once, on first use, and shared by the tests that walk it. Numbers are big-endian: width
// 2420 is 0974. Out-of-range values are clamped, so a hello with -1, 70000 and 300 writes 0000,
// FFFF and FF. An empty feature set in a hello, or a zero round trip in a ping, leaves its four
// trailing bytes out entirely. A new kind needs a row here.
const std::vector<Golden>& goldenTable() {
  static const std::vector<Golden> table = {
      {"hello", M::Hello{3, "d1", "iPad", 2420, 1668, 2, bytes({0xAA, 0xBB}), HostFeatures::macSetupItems},
       "01 0003 00000002'd1' 00000004'iPad' 0974 0684 02 00000002AABB 00000800"},
      {"hello without features", M::Hello{3, "d1", "iPad", 2420, 1668, 2, bytes({0xAA, 0xBB}), {}},
       "01 0003 00000002'd1' 00000004'iPad' 0974 0684 02 00000002AABB"},
      {"hello clamped", M::Hello{3, "", "", -1, 70000, 300, {}, {}}, "01 0003 00000000 00000000 0000 FFFF FF 00000000",
       M::Hello{3, "", "", 0, 65535, 255, {}, {}}},
      {"pointer clamped", M::Pointer{70000, -3, PointerButtons(0x05)}, "02 FFFF 0000 05",
       M::Pointer{65535, 0, PointerButtons(0x05)}},
      {"scroll", M::Scroll{1, 2, 1.5f, -2.0f, ScrollPhase::began}, "03 0001 0002 3FC00000 C0000000 01"},
      {"key", M::Key{0xFF0D, true}, "04 0000FF0D 01"},
      {"requestKeyframe", M::RequestKeyframe{}, "05"},
      {"ping", M::Ping{1, 0}, "06 0000000000000001"},
      {"ping with round trip", M::Ping{1, 1500}, "06 0000000000000001 000005DC"},
      {"pairRequest", M::PairRequest{3, "d", "n", bytes({1, 2}), bytes({3})},
       "07 0003 00000001'd' 00000001'n' 00000002 0102 00000001 03"},
      {"cameraVideo",
       M::CameraVideo{
           {VideoCodec::h264, true, 640, 480, 1000, {bytes({0x67, 0x42}), bytes({0x68})}, hex("0000000165")}},
       "08 01 01 0280 01E0 000003E8 02 00000002 6742 00000001 68 | 0000000165"},
      {"cameraStopped", M::CameraStopped{}, "09"},
      {"magnify", M::Magnify{10, 20, 0.5f, ScrollPhase::ended}, "0A 000A 0014 3F000000 03"},
      {"microphoneAudio", M::MicrophoneAudio{{AudioFormat::pcm16, 48000, 1, hex("0100FFFF")}},
       "0B 00 0000BB80 01 | 0100FFFF"},
      {"fileChunk", M::FileChunk{{7, "a.txt", 3, 0, hex("'abc'")}},
       "0C 00000007 00000005'a.txt' 0000000000000003 0000000000000000 | 'abc'"},
      {"welcome", M::Welcome{3, "Mac", 2420, 1668, HostFeatures(0x00B)}, "40 0003 00000003'Mac' 0974 0684 0000000B"},
      {"pong", M::Pong{0x0102030405060708}, "41 0102030405060708"},
      {"video", M::Video{{VideoCodec::hevc, false, 1920, 1080, 0, {}, hex("00000002 2601")}},
       "42 00 00 0780 0438 00000000 00 | 00000002 2601"},
      {"clipboard", M::Clipboard{"hi"}, "43 00000002'hi'"},
      {"goodbye", M::Goodbye{"Bye"}, "44 00000003'Bye'"},
      {"cursorImage", M::CursorImage{1, 1, 0, 0, hex("01020304")}, "45 0001 0001 0000 0000 01020304"},
      {"cursorPosition", M::CursorPosition{300, 400}, "46 012C 0190"},
      {"pairAccepted", M::PairAccepted{"h", "M", bytes({9})}, "47 00000001'h' 00000001'M' 00000001 09"},
      {"requestCameraKeyframe", M::RequestCameraKeyframe{}, "48"},
      {"audio", M::Audio{{AudioFormat::opus, 48000, 2, hex("FCFF")}}, "49 01 0000BB80 02 | FCFF"},
      {"audio clamped", M::Audio{{AudioFormat::pcm16, -1, 300, {}}}, "49 00 00000000 FF |",
       M::Audio{{AudioFormat::pcm16, 0, 255, {}}}},
      {"microphoneDemand", M::MicrophoneDemand{true}, "4A 01"},
      {"clipboardImage", M::ClipboardImage{{1, "public.png", 5, 2, hex("8950")}},
       "4B 00000001 0000000A'public.png' 00000005 00000002 | 8950"},
      {"clipboardImage clamped", M::ClipboardImage{{1, "", 5'000'000'000, -1, {}}},
       "4B 00000001 00000000 FFFFFFFF 00000000 |", M::ClipboardImage{{1, "", 4'294'967'295, 0, {}}}},
      {"fileSaved", M::FileSaved{7, "a.txt"}, "4C 00000007 00000005'a.txt'"},
      {"fileRefused", M::FileRefused{8, "No"}, "4D 00000008 00000002'No'"},
      {"notice", M::Notice{"Hi"}, "4E 00000002'Hi'"},
      {"macSetup", M::MacSetup{{{HostFeatures::camera, "C"}, {HostFeatures::macSound | HostFeatures::microphone, ""}}},
       "4F 02 00000001 00000001'C' 00000030 00000000"},
  };
  return table;
}

// The body without the bulk payload: the golden strings mark it with '|'.
std::size_t bodySize(const char* encoded) {
  // Without a bar the whole text is body. With one, only the part before it counts, even when
  // nothing follows the bar, as for a bulk message with empty data.
  const std::string_view s(encoded);
  const auto bar = s.find('|');
  return hex(bar == std::string_view::npos ? s : s.substr(0, bar)).size();
}

// Gives body and payload as one run of bytes, the form encodedData() returns and decode() takes.
ByteBuffer withoutBar(const char* encoded) {
  std::string s(encoded);
  std::erase(s, '|');
  return hex(s);
}

// Builds the expected frame independently of the encoder. The length is big-endian and does not
// count its own four bytes, so a body of 1 byte starts with 00 00 00 01.
ByteBuffer lengthPrefixed(const ByteBuffer& body) {
  std::vector<std::uint8_t> out;
  out.reserve(4 + body.size());
  // The shifts 24, 16, 8 and 0 pick the bytes from the highest down; the cast keeps the low 8 bits
  // of each.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return ByteBuffer(std::move(out));
}

// Must name the same kinds for which encode() returns a payload. A bulk kind added to the table
// but not here fails GoldenBytes.
bool isBulk(const HostMessage& m) {
  return m.is<M::CameraVideo>() || m.is<M::Video>() || m.is<M::MicrophoneAudio>() || m.is<M::Audio>() ||
         m.is<M::FileChunk>() || m.is<M::ClipboardImage>();
}

TEST(MessageCodec, GoldenBytes) {
  // Collects type codes, not rows, so several rows of one kind count once and two kinds sharing a
  // code would leave the total short.
  std::set<std::uint8_t> kindsCovered;
  for (const auto& g : goldenTable()) {
    SCOPED_TRACE(g.name);
    const ByteBuffer expected = withoutBar(g.encoded);
    EXPECT_EQ(g.message.encodedData().toVector(), expected.toVector());
    EXPECT_EQ(g.message.framedData().toVector(), lengthPrefixed(expected).toVector());
    const auto [body, payload] = g.message.encode();
    EXPECT_EQ(body.size(), bodySize(g.encoded));
    // The payload is present for a bulk kind even when it has no bytes, as in the clamped audio
    // row, and absent for the others.
    EXPECT_EQ(payload.has_value(), isBulk(g.message));
    EXPECT_EQ(M::decode(expected), g.decoded.value_or(g.message));
    kindsCovered.insert(g.message.typeCode());
  }
  // One code for each alternative of HostMessage::Kind. This number has to change together with
  // that list.
  EXPECT_EQ(kindsCovered.size(), 28u);
}

// With no fields the body is just the type byte, so the length is 1 and the frame takes 4 + 1
// bytes.
TEST(MessageCodec, FieldlessKindsFrameAsFiveBytes) {
  EXPECT_EQ(HostMessage(M::RequestKeyframe{}).framedData().toVector(), hex("00000001 05").toVector());
  EXPECT_EQ(HostMessage(M::RequestCameraKeyframe{}).framedData().toVector(), hex("00000001 48").toVector());
}

TEST(MessageCodec, FrameIsHeadThenPayloadWithoutCopyingBulkBytes) {
  for (const auto& g : goldenTable()) {
    SCOPED_TRACE(g.name);
    const MessageFrame frame = g.message.frame();
    std::vector<std::uint8_t> joined = frame.head.toVector();
    if (frame.payload) joined.insert(joined.end(), frame.payload->begin(), frame.payload->end());
    EXPECT_EQ(joined, g.message.framedData().toVector());
    EXPECT_EQ(frame.size(), joined.size());

    // Decoding expects the body alone, so the four length bytes are cut off first.
    const ByteBuffer body = g.message.framedData().slice(4);
    EXPECT_EQ(M::decode(body), g.decoded.value_or(g.message));
  }

  // A 1 MB video frame: the payload is the packet's own buffer, and the
  // decoded packet's data is a slice of the received frame.
  const ByteBuffer data(std::vector<std::uint8_t>(1 << 20, 0x5A));
  const HostMessage video = M::Video{{VideoCodec::hevc, true, 2420, 1668, 700, {bytes({0x40}), bytes({0x42})}, data}};
  const MessageFrame frame = video.frame();
  ASSERT_TRUE(frame.payload);
  // Equal bytes would not reveal a copy, so the test asks whether the storage itself is shared.
  EXPECT_TRUE(frame.payload->sharesStorageWith(data));
  // Four length bytes, then 12 fixed bytes: type, codec and keyframe flag at one each, width and
  // height at two each, a four-byte number and a one-byte count. Each parameter set adds a
  // four-byte length and its single byte, making 26 in all.
  EXPECT_EQ(frame.head.size(), 4u + 12u + 5u + 5u);
  // The length in the head also covers the payload sent after it: 26 - 4 + 1,048,576 = 1,048,598.
  EXPECT_EQ(frame.head[0] << 24 | frame.head[1] << 16 | frame.head[2] << 8 | frame.head[3],
            static_cast<int>(frame.head.size() - 4 + data.size()));

  const ByteBuffer received = video.framedData();
  const ByteBuffer body = received.slice(4);
  const HostMessage decoded = M::decode(body);
  EXPECT_EQ(decoded, video);
  // Sharing must survive two steps, the slice that removes the length and the slice decode() takes
  // for the frame data.
  EXPECT_TRUE(decoded.as<M::Video>()->packet.data.sharesStorageWith(received));
}

TEST(MessageCodec, EveryProperPrefixFailsCleanly) {
  for (const auto& g : goldenTable()) {
    SCOPED_TRACE(g.name);
    const ByteBuffer full = g.message.encodedData();
    // Shorter than the fixed fields: always truncated. Between them and the
    // end (inside an optional trailing field or a bulk payload): decodes or
    // fails with truncated, never anything else.
    std::size_t fixed = bodySize(g.encoded);
    const auto* ping = g.message.as<M::Ping>();
    const auto* hello = g.message.as<M::Hello>();
    const auto* welcome = g.message.as<M::Welcome>();
    // These rows end in an optional four-byte field, and the message is still valid with that
    // field wholly absent. The ping with a round trip has 13 bytes: a cut at 9 decodes as a plain
    // ping, while cuts at 10 to 12 leave part of the field and are truncated.
    if ((ping && ping->lastRoundTrip) || (hello && !hello->features.isEmpty()) ||
        (welcome && !welcome->features.isEmpty()))
      fixed -= 4;
    for (std::size_t n = 0; n < full.size(); ++n) {
      const auto error = decodeError(full.slice(0, n));
      // From `fixed` on, success is allowed too, because a shortened bulk payload can still be
      // valid. PCM is an exception when a sample is split: 3 of the 4 bytes in the mono microphone
      // row do not make whole frames.
      if (n < fixed) {
        EXPECT_EQ(error, HostProtocolError::truncated()) << n;
      } else if (error) {
        EXPECT_EQ(*error, HostProtocolError::truncated()) << n;
      }
    }
  }
}

// Unusual input that must be accepted, each row with the message it has to become.
TEST(MessageCodec, DecodingEdgeCases) {
  struct Case {
    const char* name;
    const char* body;
    HostMessage expected;
  };
  // FF and FE are each invalid alone, so each becomes its own three-byte U+FFFD and the text grows
  // from 2 bytes to 6. Stereo 16-bit PCM takes 4 bytes a frame, so 0100 0200 is exactly one frame,
  // while a single Opus byte passes because its data has no fixed frame size.
  const Case cases[] = {
      {"invalid UTF-8 becomes U+FFFD", "43 00000002 FFFE", M::Clipboard{"\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"extra bytes after a message are ignored", "41 0000000000000001 AABBCC", M::Pong{1}},
      {"hello plus a features field", "01 0003 00000000 00000000 0000 0000 00 00000000 00000800",
       M::Hello{3, "", "", 0, 0, 0, {}, HostFeatures::macSetupItems}},
      {"bytes after a trailing field are ignored", "06 0000000000000001 000005DC 01", M::Ping{1, 1500}},
      {"a phase above 6 is none", "03 0000 0000 00000000 00000000 07", M::Scroll{0, 0, 0, 0, ScrollPhase::none}},
      {"phase 255 is none", "0A 0000 0000 00000000 FF", M::Magnify{0, 0, 0, ScrollPhase::none}},
      {"any non-zero byte is true", "04 00000061 02", M::Key{0x61, true}},
      {"microphoneDemand FF", "4A FF", M::MicrophoneDemand{true}},
      {"cursor image of exactly width x height x 4", "45 0002 0002 0001 0001 00000000 00000000 00000000 00000000",
       M::CursorImage{2, 2, 1, 1, ByteBuffer(std::vector<std::uint8_t>(16))}},
      {"stereo PCM of whole frames", "0B 00 0000BB80 02 0100 0200",
       M::MicrophoneAudio{{AudioFormat::pcm16, 48000, 2, hex("01000200")}}},
      {"Opus samples are not checked", "49 01 0000BB80 02 AB", M::Audio{{AudioFormat::opus, 48000, 2, hex("AB")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(M::decode(hex(c.body)), c.expected);
  }
}

// Compares the whole error, including the value it carries, so the right kind of error with the
// wrong code or format also fails.
TEST(MessageCodec, DecodingErrors) {
  struct Case {
    const char* name;
    const char* body;
    HostProtocolError expected;
  };
  // The unknown codes include the neighbours of the used ranges: 0D follows 0C, 3F precedes 40 and
  // 50 follows 4F. An unsupported format is reported before missing bytes, so 42 02 gives
  // unsupportedFormat although nothing follows. Declared sizes are held against the bytes present:
  // a 2 x 2 cursor needs 16 bytes, and both 15 and an oversized image are refused. A trailing ping
  // field, once begun, must be complete.
  const Case cases[] = {
      {"empty body", "", HostProtocolError::truncated()},
      {"code 0x00", "00", HostProtocolError::unknownMessage(0x00)},
      {"code 0x0D", "0D", HostProtocolError::unknownMessage(0x0D)},
      {"code 0x3F", "3F 0102", HostProtocolError::unknownMessage(0x3F)},
      {"code 0x50", "50", HostProtocolError::unknownMessage(0x50)},
      {"code 0xFF", "FF", HostProtocolError::unknownMessage(0xFF)},
      {"video codec 2, before the rest of the packet", "42 02", HostProtocolError::unsupportedFormat(2)},
      {"camera codec 0xFF", "08 FF 01 0000", HostProtocolError::unsupportedFormat(0xFF)},
      {"audio format 2", "49 02", HostProtocolError::unsupportedFormat(2)},
      {"microphone format 9", "0B 09 0000BB80 01", HostProtocolError::unsupportedFormat(9)},
      {"PCM with a partial frame", "49 00 0000BB80 02 010203", HostProtocolError::truncated()},
      {"PCM without channels", "49 00 0000BB80 00", HostProtocolError::truncated()},
      {"Opus without channels", "0B 01 0000BB80 00 AB", HostProtocolError::truncated()},
      {"cursor pixels short", "45 0002 0002 0000 0000 000000000000000000000000000000", HostProtocolError::truncated()},
      {"cursor pixels long", "45 0001 0001 0000 0000 0000000000", HostProtocolError::truncated()},
      // 32768 x 32768 x 4 is 2^32: in 32 bits it would wrap to 0 and accept no pixels.
      {"cursor size beyond 32 bits", "45 8000 8000 0000 0000", HostProtocolError::truncated()},
      {"cursor 65535 x 65535", "45 FFFF FFFF 0000 0000 00", HostProtocolError::truncated()},
      {"ping with 1 trailing byte", "06 0000000000000001 00", HostProtocolError::truncated()},
      {"ping with 2 trailing bytes", "06 0000000000000001 0000", HostProtocolError::truncated()},
      {"ping with 3 trailing bytes", "06 0000000000000001 000005", HostProtocolError::truncated()},
      {"text longer than the body", "43 00000005 'hi'", HostProtocolError::truncated()},
      {"text of 4 GiB declared", "44 FFFFFFFF 00", HostProtocolError::truncated()},
      {"bytes longer than the body", "47 00000000 00000000 00000020 0102", HostProtocolError::truncated()},
      {"more parameter sets than present", "42 00 00 0000 0000 00000000 03 00000001 AA",
       HostProtocolError::truncated()},
      {"more setup items than present", "4F 02 00000001 00000001'C'", HostProtocolError::truncated()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeError(hex(c.body)), c.expected);
  }
}

TEST(MessageCodec, CountsAreClampedAndMatchTheEntriesWritten) {
  std::vector<MacSetupItem> items;
  // Each item differs in features and text, so the comparison below also catches a changed order
  // or a skipped item.
  for (std::uint32_t i = 0; i < 300; ++i) items.push_back({HostFeatures(i), "item " + std::to_string(i)});
  const ByteBuffer setup = HostMessage(M::MacSetup{items}).encodedData();
  // The count follows the type byte. It must stop at 255; simply cutting 300 to one byte would
  // give 44.
  EXPECT_EQ(setup[1], 255);
  const auto decodedSetup = M::decode(setup);
  ASSERT_TRUE(decodedSetup.is<M::MacSetup>());
  // The first 255 items are the ones that travel, so the expected list is cut to match.
  items.resize(255);
  EXPECT_EQ(decodedSetup.as<M::MacSetup>()->items, items);

  // 300 parameter sets: count 255 and exactly 255 sets, so the frame data
  // that follows is still read as frame data.
  VideoPacket packet{VideoCodec::h264, true, 16, 16, 0, {}, hex("00000001 65")};
  // The byte repeats from index 256 on, but the 255 sets that are kept hold 0 to 254 and stay
  // distinct.
  for (int i = 0; i < 300; ++i) packet.parameterSets.push_back(bytes({static_cast<std::uint8_t>(i)}));
  const ByteBuffer video = HostMessage(M::Video{packet}).encodedData();
  // The count is the last of the 12 fixed bytes. Were all 300 sets written under a count of 255,
  // the other 45, at 5 bytes each, would put 225 stray bytes in front of the frame data.
  EXPECT_EQ(video[11], 255);
  const auto decodedVideo = M::decode(video);
  ASSERT_TRUE(decodedVideo.is<M::Video>());
  packet.parameterSets.resize(255);
  EXPECT_EQ(decodedVideo.as<M::Video>()->packet, packet);
}

// A buffer of `size` bytes that claims a huge size without allocating it;
// the encoder must refuse before touching the bytes.
ByteBuffer hugeBuffer(std::uint64_t size) {
  // Static, so the address stays valid after the function returns. Only this one byte exists
  // behind the claimed size, so the result must never be read, copied or compared by content.
  static const std::uint8_t anchor = 0;
  return ByteBuffer::wrap(std::make_shared<int>(0), &anchor, size);
}

TEST(MessageCodec, RefusesLengthsBeyond32Bits) {
  // The body of an empty video message, without its payload. It is the part of the 32-bit length
  // that the frame data cannot use.
  const std::uint64_t headSize = HostMessage(M::Video{}).encode().body.size();
  const std::uint64_t limit = 0xFFFFFFFFu;
  const auto videoOf = [](ByteBuffer data) {
    VideoPacket packet;
    packet.data = std::move(data);
    return HostMessage(M::Video{packet});
  };
  // Head and data add up to exactly 4,294,967,295, the largest length that fits. frame() is used
  // because it hands the payload on untouched, where framedData() would join the bytes and read
  // past the anchor.
  const ByteBuffer largestHead = videoOf(hugeBuffer(limit - headSize)).frame().head;
  EXPECT_EQ(largestHead.slice(0, 5).toVector(), hex("FFFFFFFF 42").toVector());
  // One byte more would wrap the length.
  EXPECT_EQ(errorOf([&] { videoOf(hugeBuffer(limit - headSize + 1)).frame(); }),
            HostProtocolError::messageTooLarge(static_cast<std::int64_t>(limit + 1)));
  // A byte field whose 32-bit count would wrap.
  EXPECT_EQ(errorOf([&] {
              // A public key is an ordinary field that belongs in the body, so encode() alone must
              // refuse it, and before copying. The error carries the field's size, 4,294,967,296,
              // not a wrapped 0.
              HostMessage(M::PairAccepted{"h", "M", hugeBuffer(limit + 1)}).encode();
            }),
            HostProtocolError::messageTooLarge(static_cast<std::int64_t>(limit + 1)));
}

// The description shows the value only for errors that carry one. Two errors are equal only when
// kind and value both match: a shared 2 does not make an unknown message equal to an unsupported
// format.
TEST(HostProtocolError, DescriptionIsTheCaseNameAndValue) {
  EXPECT_EQ(HostProtocolError::unknownMessage(13).description(), "unknownMessage(13)");
  EXPECT_EQ(HostProtocolError::unsupportedFormat(2).description(), "unsupportedFormat(2)");
  EXPECT_EQ(HostProtocolError::messageTooLarge(33554433).description(), "messageTooLarge(33554433)");
  EXPECT_EQ(HostProtocolError::truncated().description(), "truncated");
  EXPECT_NE(HostProtocolError::unknownMessage(2), HostProtocolError::unsupportedFormat(2));
  EXPECT_NE(HostProtocolError::unknownMessage(2), HostProtocolError::unknownMessage(3));
}

}  // namespace
}  // namespace tarnwick
