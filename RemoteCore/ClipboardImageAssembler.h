#pragma once
// Rebuilds a clipboard image from chunks that arrive in order. A chunk at
// offset 0 starts a transfer (whatever was being collected); a chunk that
// does not fit the transfer under way (another transfer, type or size, a
// gap or overlap, too many bytes) is ignored and changes nothing, so a
// stray or repeated chunk does not spoil the image. A plain value owned by
// one receive loop.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/ByteBuffer.h"
#include "RemoteCore/HostMessage.h"

namespace tarnwick {

class ClipboardImageAssembler {
 public:
  // The type and the whole image when `chunk` completed it.
  std::optional<std::pair<std::string, ByteBuffer>> add(const ClipboardChunk& chunk);

  bool isIdle() const { return !transfer_; }

 private:
  void reset();

  std::optional<std::uint32_t> transfer_;
  std::string type_;
  std::int64_t totalBytes_ = 0;
  std::vector<std::uint8_t> data_;  // its size is the next expected offset
};

}  // namespace tarnwick
