#pragma once
// One message of the remote session: a tagged union of 28 kinds, each with a
// one-byte type code. Codes 0x01-0x0C are sent by the client, 0x40-0x4F by
// the host (clipboard text and images travel both ways).
//
//   HostMessage m = HostMessage::Pointer{x, y, buttons};
//   auto [head, payload] = m.frame();             // what the channel sends
//   HostMessage back = HostMessage::decode(body);  // body = frame after L
//
// Sizes and coordinates are 64-bit signed in memory and clamped to their
// field's range when written, never wrapped.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Base/ByteBuffer.h"
#include "RemoteCore/AudioPacket.h"
#include "RemoteCore/HostFeatures.h"
#include "RemoteCore/PointerButtons.h"
#include "RemoteCore/VideoPacket.h"

namespace tarnwick {

// A piece of a file the device uploads.
struct FileChunk {
  std::uint32_t transfer = 0;  // chosen by the sender; fileSaved/fileRefused answer with it
  std::string name;
  std::uint64_t totalBytes = 0;
  std::uint64_t offset = 0;
  ByteBuffer data;  // at most 65,536 bytes
  friend bool operator==(const FileChunk&, const FileChunk&) = default;
};

// A piece of a clipboard image.
struct ClipboardChunk {
  std::uint32_t transfer = 0;
  std::string type;             // the image's pasteboard type identifier
  std::int64_t totalBytes = 0;  // 0 to 4,294,967,295 on the wire
  std::int64_t offset = 0;      // same range
  ByteBuffer data;              // at most 65,536 bytes
  friend bool operator==(const ClipboardChunk&, const ClipboardChunk&) = default;
};

// One piece of setup advice the host shows on the device.
struct MacSetupItem {
  HostFeatures features;
  std::string text;
  friend bool operator==(const MacSetupItem&, const MacSetupItem&) = default;
};

// A device screen, in the terms of the hello fields.
struct ClientScreen {
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::int64_t scale = 0;
  friend bool operator==(const ClientScreen&, const ClientScreen&) = default;
};

// What encode() returns: the type byte and fields, and for the six bulk
// kinds their bulk bytes apart (sharing storage with the message).
struct EncodedMessage {
  ByteBuffer body;
  std::optional<ByteBuffer> payload;
};

// What frame() returns: the 4-byte big-endian length and the body, then the
// bulk payload; sent back to back they make one frame.
struct MessageFrame {
  ByteBuffer head;
  std::optional<ByteBuffer> payload;
  std::size_t size() const { return head.size() + (payload ? payload->size() : 0); }
};

class HostMessage {
 public:
  // Sent by the client.
  struct Hello {
    static constexpr std::uint8_t typeCode = 0x01;
    std::uint16_t version = 0;
    std::string deviceID;
    std::string deviceName;
    std::int64_t maxWidth = 0;
    std::int64_t maxHeight = 0;
    std::int64_t scale = 0;
    ByteBuffer proof;
    HostFeatures features;
    friend bool operator==(const Hello&, const Hello&) = default;
  };
  struct Pointer {
    static constexpr std::uint8_t typeCode = 0x02;
    std::int64_t x = 0;
    std::int64_t y = 0;
    PointerButtons buttons;
    friend bool operator==(const Pointer&, const Pointer&) = default;
  };
  struct Scroll {
    static constexpr std::uint8_t typeCode = 0x03;
    std::int64_t x = 0;
    std::int64_t y = 0;
    float deltaX = 0;
    float deltaY = 0;
    ScrollPhase phase = ScrollPhase::none;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Key {
    static constexpr std::uint8_t typeCode = 0x04;
    std::uint32_t keysym = 0;  // an X11 key symbol (KeySym::rawValue)
    bool isDown = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct RequestKeyframe {
    static constexpr std::uint8_t typeCode = 0x05;
    friend bool operator==(const RequestKeyframe&, const RequestKeyframe&) = default;
  };
  struct Ping {
    static constexpr std::uint8_t typeCode = 0x06;
    std::uint64_t clientTime = 0;     // the client's monotonic clock, nanoseconds
    std::uint32_t lastRoundTrip = 0;  // microseconds; 0 when none was measured
    friend bool operator==(const Ping&, const Ping&) = default;
  };
  struct PairRequest {
    static constexpr std::uint8_t typeCode = 0x07;
    std::uint16_t version = 0;
    std::string deviceID;
    std::string deviceName;
    ByteBuffer publicKey;
    ByteBuffer proof;
    friend bool operator==(const PairRequest&, const PairRequest&) = default;
  };
  struct CameraVideo {
    static constexpr std::uint8_t typeCode = 0x08;
    VideoPacket packet;
    friend bool operator==(const CameraVideo&, const CameraVideo&) = default;
  };
  struct CameraStopped {
    static constexpr std::uint8_t typeCode = 0x09;
    friend bool operator==(const CameraStopped&, const CameraStopped&) = default;
  };
  struct Magnify {
    static constexpr std::uint8_t typeCode = 0x0A;
    std::int64_t x = 0;
    std::int64_t y = 0;
    float delta = 0;
    ScrollPhase phase = ScrollPhase::none;
    friend bool operator==(const Magnify&, const Magnify&) = default;
  };
  struct MicrophoneAudio {
    static constexpr std::uint8_t typeCode = 0x0B;
    AudioPacket packet;
    friend bool operator==(const MicrophoneAudio&, const MicrophoneAudio&) = default;
  };
  struct FileChunk {
    static constexpr std::uint8_t typeCode = 0x0C;
    tarnwick::FileChunk chunk;
    friend bool operator==(const FileChunk&, const FileChunk&) = default;
  };

  // Sent by the host.
  struct Welcome {
    static constexpr std::uint8_t typeCode = 0x40;
    std::uint16_t version = 0;
    std::string name;
    std::int64_t width = 0;
    std::int64_t height = 0;
    HostFeatures features;  // the negotiated set
    friend bool operator==(const Welcome&, const Welcome&) = default;
  };
  struct Pong {
    static constexpr std::uint8_t typeCode = 0x41;
    std::uint64_t clientTime = 0;
    friend bool operator==(const Pong&, const Pong&) = default;
  };
  struct Video {
    static constexpr std::uint8_t typeCode = 0x42;
    VideoPacket packet;
    friend bool operator==(const Video&, const Video&) = default;
  };
  struct Goodbye {
    static constexpr std::uint8_t typeCode = 0x44;
    std::string reason;
    friend bool operator==(const Goodbye&, const Goodbye&) = default;
  };
  struct CursorImage {
    static constexpr std::uint8_t typeCode = 0x45;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t hotspotX = 0;
    std::int64_t hotspotY = 0;
    ByteBuffer pixels;  // width x height x 4 bytes: B, G, R, A premultiplied, sRGB, rows top down
    friend bool operator==(const CursorImage&, const CursorImage&) = default;
  };
  struct CursorPosition {
    static constexpr std::uint8_t typeCode = 0x46;
    std::int64_t x = 0;
    std::int64_t y = 0;
    friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
  };
  struct PairAccepted {
    static constexpr std::uint8_t typeCode = 0x47;
    std::string hostID;
    std::string hostName;
    ByteBuffer publicKey;
    friend bool operator==(const PairAccepted&, const PairAccepted&) = default;
  };
  struct RequestCameraKeyframe {
    static constexpr std::uint8_t typeCode = 0x48;
    friend bool operator==(const RequestCameraKeyframe&, const RequestCameraKeyframe&) = default;
  };
  struct Audio {
    static constexpr std::uint8_t typeCode = 0x49;
    AudioPacket packet;
    friend bool operator==(const Audio&, const Audio&) = default;
  };
  struct MicrophoneDemand {
    static constexpr std::uint8_t typeCode = 0x4A;
    bool on = false;
    friend bool operator==(const MicrophoneDemand&, const MicrophoneDemand&) = default;
  };
  struct FileSaved {
    static constexpr std::uint8_t typeCode = 0x4C;
    std::uint32_t transfer = 0;
    std::string name;
    friend bool operator==(const FileSaved&, const FileSaved&) = default;
  };
  struct FileRefused {
    static constexpr std::uint8_t typeCode = 0x4D;
    std::uint32_t transfer = 0;
    std::string reason;
    friend bool operator==(const FileRefused&, const FileRefused&) = default;
  };
  struct Notice {
    static constexpr std::uint8_t typeCode = 0x4E;
    std::string text;
    friend bool operator==(const Notice&, const Notice&) = default;
  };
  struct MacSetup {
    static constexpr std::uint8_t typeCode = 0x4F;
    std::vector<MacSetupItem> items;  // at most 255 travel on the wire
    friend bool operator==(const MacSetup&, const MacSetup&) = default;
  };

  // Sent by both.
  struct Clipboard {
    static constexpr std::uint8_t typeCode = 0x43;
    std::string text;
    friend bool operator==(const Clipboard&, const Clipboard&) = default;
  };
  struct ClipboardImage {
    static constexpr std::uint8_t typeCode = 0x4B;
    ClipboardChunk chunk;
    friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
  };

  using Kind = std::variant<Hello, Pointer, Scroll, Key, RequestKeyframe, Ping, PairRequest, CameraVideo, CameraStopped,
                            Magnify, MicrophoneAudio, FileChunk, Welcome, Pong, Video, Clipboard, Goodbye, CursorImage,
                            CursorPosition, PairAccepted, RequestCameraKeyframe, Audio, MicrophoneDemand,
                            ClipboardImage, FileSaved, FileRefused, Notice, MacSetup>;

  template <typename K>
  requires std::constructible_from<Kind, K&&> &&
      (!std::same_as<std::remove_cvref_t<K>, HostMessage>)HostMessage(K&& kind)
      : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const { return kind_; }
  template <typename K>
  bool is() const {
    return std::holds_alternative<K>(kind_);
  }
  // The kind's fields, or null when the message is of another kind.
  template <typename K>
  const K* as() const {
    return std::get_if<K>(&kind_);
  }
  std::uint8_t typeCode() const;

  // The type byte and fields; the six bulk kinds (cameraVideo, video,
  // microphoneAudio, audio, fileChunk, clipboardImage) return their bulk
  // bytes as `payload`, never copied into `body`. Throws
  // Failure<HostProtocolError> (messageTooLarge) only for a text or byte
  // field longer than its 32-bit count can say.
  EncodedMessage encode() const;
  // The 4-byte length and the body, then the payload. Throws
  // Failure<HostProtocolError> (messageTooLarge) when the frame's length does
  // not fit in 32 bits, rather than writing a wrapped length.
  MessageFrame frame() const;
  // frame()'s head and payload in one buffer (the channel's final send).
  ByteBuffer framedData() const;
  // encode()'s body and payload in one buffer, without the length.
  ByteBuffer encodedData() const;

  // Parses one frame body (the frame without its 4 length bytes). Bulk
  // fields are slices of `body`, sharing its storage. Throws
  // Failure<HostProtocolError>; bytes after the last field are ignored.
  static HostMessage decode(const ByteBuffer& body);

  friend bool operator==(const HostMessage&, const HostMessage&) = default;

 private:
  Kind kind_;
};

}  // namespace tarnwick
