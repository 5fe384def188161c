#pragma once
// Messages between a camera service and its clients. Each message is one
// packet of a Unix-domain SOCK_SEQPACKET connection: a type byte, then
// big-endian fields. A frame's pixels travel as a sealed memfd attached to
// the packet (SCM_RIGHTS); the packet carries the frame's layout and timing.
//
// Requests carry a number that the answer repeats. Object numbers: the
// service numbers its devices and streams from 2 upward in the order it
// publishes them.
//
//   client -> service                      service -> client
//   listDevices(req)                       devices(req, n, [object, uid, name])
//   listStreams(req, device)               streams(req, status, n, [object, uid, name, direction, formats])
//   getProperties(req, object, set)        properties(req, status, values)
//   startStream(req, device, stream)       result(req, status)
//   stopStream(req, device, stream)        result(req, status)
//   consumeReply(req, has, [seq, frame])   consumeRequest(req, stream)
//                                          sample(stream, hostTime, discontinuity, frame)
//                                          scheduledOutput(stream, seq, hostTime)

#include <cstdint>
#include <string>
#include <vector>

#include "Base/ByteReader.h"
#include "Base/ByteWriter.h"
#include "Platform/Camera/CameraError.h"
#include "Platform/Camera/CameraProperties.h"
#include "Platform/Camera/CameraStreamFormat.h"
#include "Platform/Camera/SharedImage.h"

namespace tarnwick::CameraWire {

// The largest packet either side sends or accepts.
inline constexpr std::size_t maxPacketSize = 8192;
// The longest name or identifier in a packet.
inline constexpr std::size_t maxTextSize = 512;

enum class Message : std::uint8_t {
  listDevices = 1,
  devices = 2,
  listStreams = 3,
  streams = 4,
  getProperties = 5,
  properties = 6,
  startStream = 7,
  stopStream = 8,
  result = 9,
  consumeRequest = 10,
  consumeReply = 11,
  sample = 12,
  scheduledOutput = 13,
};

enum class Status : std::uint8_t { ok = 0, noSuchObject = 1, notAuthorized = 2, refused = 3 };

// The error a status stands for; none for ok.
std::optional<CameraError> errorOf(Status status);

// Thrown by the readers below for bytes that are not a valid field.
struct Malformed : std::exception {
  const char* what() const noexcept override { return "malformed camera message"; }
};

struct FrameRecord {
  MediaTime duration;
  MediaTime presentationTime;
  SharedImageLayout layout;
};

void writeText(ByteWriter& out, std::string_view text);
std::string readText(ByteReader& in);
void writeTime(ByteWriter& out, MediaTime time);
MediaTime readTime(ByteReader& in);
void writeFormat(ByteWriter& out, const CameraStreamFormat& format);
CameraStreamFormat readFormat(ByteReader& in);
void writeFrame(ByteWriter& out, const FrameRecord& frame);
FrameRecord readFrame(ByteReader& in);
void writeProperties(ByteWriter& out, const CameraProperties& properties);
CameraProperties readProperties(ByteReader& in);

}  // namespace tarnwick::CameraWire
