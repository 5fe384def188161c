/*
 * Appends matching chunks to one buffer and hands the buffer over, with its type, once it holds
 * the announced number of bytes.
 */
#include "RemoteCore/ClipboardImageAssembler.h"

#include "RemoteCore/ClipboardImages.h"

namespace tarnwick {

void ClipboardImageAssembler::reset() {
  transfer_.reset();
  type_.clear();
  totalBytes_ = 0;
  data_ = {};
}

std::optional<std::pair<std::string, ByteBuffer>> ClipboardImageAssembler::add(const ClipboardChunk& chunk) {
  if (chunk.offset == 0) {
    if (chunk.totalBytes < 1 || chunk.totalBytes > ClipboardImages::maximumBytes) {
      // A bad total also drops the transfer under way.
      reset();
      return std::nullopt;
    }
    transfer_ = chunk.transfer;
    type_ = chunk.type;
    totalBytes_ = chunk.totalBytes;
    data_ = {};
    data_.reserve(static_cast<std::size_t>(totalBytes_));  // once: appending never regrows
  } else if (!transfer_) {
    return std::nullopt;
  }
  // An opening chunk passes through the same check; if it is longer than its own total, its
  // transfer stays open with no bytes.
  const auto have = static_cast<std::int64_t>(data_.size());
  if (chunk.transfer != *transfer_ || chunk.type != type_ || chunk.totalBytes != totalBytes_ || chunk.offset != have ||
      have + static_cast<std::int64_t>(chunk.data.size()) > totalBytes_) {
    return std::nullopt;
  }
  data_.insert(data_.end(), chunk.data.begin(), chunk.data.end());
  if (static_cast<std::int64_t>(data_.size()) < totalBytes_) return std::nullopt;
  std::pair<std::string, ByteBuffer> image{std::move(type_), ByteBuffer(std::move(data_))};
  // The move leaves type_ with unspecified content; this clears it and makes the assembler idle.
  reset();
  return image;
}

}  // namespace tarnwick
