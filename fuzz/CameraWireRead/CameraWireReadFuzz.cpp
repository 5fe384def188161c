// Reads the camera wire's fields from arbitrary packet bytes, as the camera
// service and its clients do: each read either succeeds or throws Malformed or
// ReadPastEnd. A field that was read writes back to bytes that read as the same
// field, and a frame's layout gives its size without overflowing.
//
// Input: a selector byte (which field comes next), then the field, repeated.

#include <cstdint>
#include <span>

#include "Base/ByteReader.h"
#include "Base/ByteWriter.h"
#include "Platform/Camera/CameraWireProtocol.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::require;

// Writes `value`, reads it back and checks the second writing is the first.
template <typename T, typename Write, typename Read>
void requireStable(const T& value, Write write, Read read) {
  ByteWriter first;
  write(first, value);
  ByteReader in{std::span<const std::uint8_t>(first.view())};
  const T again = read(in);
  require(in.atEnd());
  ByteWriter second;
  write(second, again);
  require(second.view() == first.view());
}

void readOne(std::uint8_t selector, ByteReader& in) {
  switch (selector % 5) {
    case 0: {
      const std::string text = CameraWire::readText(in);
      require(text.size() <= CameraWire::maxTextSize);
      requireStable(text, CameraWire::writeText, CameraWire::readText);
      break;
    }
    case 1: requireStable(CameraWire::readTime(in), CameraWire::writeTime, CameraWire::readTime); break;
    case 2: requireStable(CameraWire::readFormat(in), CameraWire::writeFormat, CameraWire::readFormat); break;
    case 3: {
      const CameraWire::FrameRecord frame = CameraWire::readFrame(in);
      (void)frame.layout.requiredSize();  // what adopting the frame's memory checks first
      requireStable(frame, CameraWire::writeFrame, CameraWire::readFrame);
      break;
    }
    default: {
      const CameraProperties properties = CameraWire::readProperties(in);
      requireStable(properties, CameraWire::writeProperties, CameraWire::readProperties);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > CameraWire::maxPacketSize) return 0;
  ByteReader in{std::span<const std::uint8_t>(data, size)};
  try {
    while (!in.atEnd()) readOne(in.u8(), in);
  } catch (const CameraWire::Malformed&) {
  } catch (const ReadPastEnd&) {
  }
  return 0;
}
