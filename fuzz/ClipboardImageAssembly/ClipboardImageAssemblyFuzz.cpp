// Feeds arbitrary runs of clipboard-image chunks to the assembler, as a
// session's receive loop does. A finished image is exactly as large as its
// chunks announced, within the limit, of their type, and ends with the chunk
// that completed it; the assembler is idle afterwards.
//
// Input, per chunk: transfer, flags (bit 0: the other type; bit 1: a total read
// as 32 bits instead of 16), total, offset (16 bits), data length (8 bits), data.

#include <algorithm>
#include <cstdint>
#include <span>

#include "Base/ByteReader.h"
#include "RemoteCore/ClipboardImageAssembler.h"
#include "RemoteCore/ClipboardImages.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  using tarnwick::fuzz::require;
  ByteReader in{std::span<const std::uint8_t>(data, size)};
  ClipboardImageAssembler assembler;
  try {
    while (!in.atEnd()) {
      ClipboardChunk chunk;
      chunk.transfer = in.u8();
      const std::uint8_t flags = in.u8();
      chunk.type = flags & 1 ? "public.tiff" : "public.png";
      chunk.totalBytes = flags & 2 ? std::int64_t{in.u32()} : std::int64_t{in.u16()};
      chunk.offset = in.u16();
      const std::size_t length = in.u8();
      chunk.data = ByteBuffer::copy(in.bytes(std::min(length, in.remaining())));
      const auto image = assembler.add(chunk);
      if (!image) continue;
      const ByteBuffer& bytes = image->second;
      require(static_cast<std::int64_t>(bytes.size()) == chunk.totalBytes);
      require(chunk.totalBytes >= 1 && chunk.totalBytes <= ClipboardImages::maximumBytes);
      require(image->first == chunk.type);
      require(bytes.size() >= chunk.data.size() &&
              std::equal(chunk.data.begin(), chunk.data.end(), bytes.end() - chunk.data.size()));
      require(assembler.isIdle());
    }
  } catch (const ReadPastEnd&) {
  }
  return 0;
}
