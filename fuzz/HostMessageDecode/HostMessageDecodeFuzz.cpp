// Feeds arbitrary frame bodies to the decoder. Decoding either succeeds or
// throws HostProtocolError; whatever it decodes must encode and frame
// consistently, and re-decoding that encoding must give the same bytes again.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "Base/Error.h"
#include "RemoteCore/HostMessage.h"
#include "RemoteCore/HostProtocolError.h"
#include "fuzz/FuzzCheck.h"

namespace {

using tarnwick::fuzz::require;

// Whether `part` stands in `whole` at `offset`.
bool standsAt(const tarnwick::ByteBuffer& whole, std::size_t offset, const tarnwick::ByteBuffer& part) {
  return offset + part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin() + offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnwick::ByteBuffer;
  using tarnwick::HostMessage;
  const ByteBuffer body = ByteBuffer::copy({data, size});
  std::optional<HostMessage> message;
  try {
    message = HostMessage::decode(body);
  } catch (const tarnwick::Failure<tarnwick::HostProtocolError>&) {
    return 0;
  }

  const ByteBuffer encoded = message->encodedData();
  const tarnwick::MessageFrame frame = message->frame();
  const ByteBuffer framed = message->framedData();
  require(framed.size() == encoded.size() + 4 && frame.size() == framed.size());
  require(standsAt(framed, 4, encoded) && standsAt(framed, 0, frame.head));
  if (frame.payload) require(standsAt(framed, frame.head.size(), *frame.payload));
  const std::uint32_t length =
      static_cast<std::uint32_t>(framed[0]) << 24 | framed[1] << 16 | framed[2] << 8 | framed[3];
  require(length == encoded.size());

  // The encoding of a decoded message is canonical: it decodes and encodes
  // to itself.
  const HostMessage again = HostMessage::decode(encoded);
  require(again.encodedData() == encoded);
  return 0;
}
