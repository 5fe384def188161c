#pragma once
// Limits and chunking of clipboard images, which travel as runs of
// clipboardImage messages of at most 64 KiB each (sent by
// MessageChannel::sendClipboardImage, rebuilt by ClipboardImageAssembler).

#include <cstdint>
#include <string>
#include <vector>

#include "Base/ByteBuffer.h"
#include "RemoteCore/HostMessage.h"

namespace tarnwick::ClipboardImages {

// The largest image a transfer may carry.
inline constexpr std::int64_t maximumBytes = 25'165'824;
// The largest data of one chunk; also the sender's back-pressure threshold.
inline constexpr std::int64_t chunkSize = 65'536;

// The image in order, one chunk per 64 KiB; chunks are slices of `image`,
// not copies. An empty image gives none. The size is not checked here.
std::vector<ClipboardChunk> chunks(const ByteBuffer& image, const std::string& type, std::uint32_t transfer);

}  // namespace tarnwick::ClipboardImages
