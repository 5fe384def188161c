#pragma once
// OpenSSL BIOs over a connection's own buffers: TLS reads ciphertext
// straight from the bytes the socket read, and writes records straight onto
// the bytes the socket will send. Memory BIOs would add a copy each way.
// Both are used on the connection's strand only.

#include <openssl/bio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

// Received bytes not yet consumed, with room at the tail for socket reads.
// Only room() moves bytes, so a read may write into the room while TLS
// takes from the front.
class InboundBuffer {
 public:
  // At least `n` writable bytes after what is buffered; commit what was written.
  std::uint8_t* room(std::size_t n);
  void commit(std::size_t n) { tail_ += n; }
  std::size_t size() const { return tail_ - head_; }
  // Moves up to `n` bytes out; returns how many.
  std::size_t take(std::uint8_t* into, std::size_t n);

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0, tail_ = 0;
};

// Reads from `in`; an empty buffer asks the caller to retry (WANT_READ).
// The BIO does not own the buffer.
BIO* makeInboundBio(InboundBuffer& in);
// Appends everything written to `out`; never short, never blocks.
BIO* makeOutboundBio(std::vector<std::uint8_t>& out);

}  // namespace tarnwick
