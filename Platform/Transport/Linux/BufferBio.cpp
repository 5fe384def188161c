/*
 * Lets OpenSSL read and write memory instead of a socket. Received bytes are placed in an
 * InboundBuffer, from which the inbound BIO reads; the outbound BIO appends what OpenSSL writes to
 * a byte vector. Neither BIO owns its buffer, so the buffer must outlive it.
 */
#include "Platform/Transport/Linux/BufferBio.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

// Returns space for `n` bytes after the unread range from head_ to tail_, without moving tail_
// past it. With 100 bytes of storage, head_ 60, tail_ 90 and `n` 50, the 30 unread bytes move to
// the front and 70 are free, so nothing grows. Earlier pointers may become invalid.
std::uint8_t* InboundBuffer::room(std::size_t n) {
  if (head_ == tail_) head_ = tail_ = 0;
  if (bytes_.size() - tail_ < n) {
    if (head_ > 0) {  // move the unread rest to the front
      std::memmove(bytes_.data(), bytes_.data() + head_, tail_ - head_);
      tail_ -= head_;
      head_ = 0;
    }
    if (bytes_.size() - tail_ < n) bytes_.resize(tail_ + n);
  }
  return bytes_.data() + tail_;
}

std::size_t InboundBuffer::take(std::uint8_t* into, std::size_t n) {
  n = std::min(n, size());
  if (n == 0) return 0;  // an empty buffer has no storage to copy from
  std::memcpy(into, bytes_.data() + head_, n);
  head_ += n;  // the space is reused by room(), never while a read is writing into it
  return n;
}

namespace {

long controlInbound(BIO* bio, int command, long, void*) {
  if (command == BIO_CTRL_PENDING) return static_cast<long>(static_cast<InboundBuffer*>(BIO_get_data(bio))->size());
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// Flush must report success, since OpenSSL flushes during the handshake and takes 0 as not done.
long controlOutbound(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int readInbound(BIO* bio, char* into, std::size_t size, std::size_t* done) {
  BIO_clear_retry_flags(bio);
  auto* in = static_cast<InboundBuffer*>(BIO_get_data(bio));
  *done = in->take(reinterpret_cast<std::uint8_t*>(into), size);
  if (*done > 0 || size == 0) return 1;
  // Marks an empty buffer as "try again later"; without it OpenSSL would take the 0 for a failure
  // or the end of the stream.
  BIO_set_retry_read(bio);
  return 0;
}

int writeOutbound(BIO* bio, const char* data, std::size_t size, std::size_t* done) {
  BIO_clear_retry_flags(bio);
  auto* out = static_cast<std::vector<std::uint8_t>*>(BIO_get_data(bio));
  out->insert(out->end(), data, data + size);
  *done = size;
  return 1;
}

const BIO_METHOD* methods(bool inbound) {
  // Built once, on first use, and shared by all BIOs; index 0 is outbound, 1 inbound.
  static const BIO_METHOD* const pair[2] = {
      [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarnwick outbound");
        BIO_meth_set_write_ex(m, writeOutbound);
        BIO_meth_set_ctrl(m, controlOutbound);
        return m;
      }(),
      [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarnwick inbound");
        BIO_meth_set_read_ex(m, readInbound);
        BIO_meth_set_ctrl(m, controlInbound);
        return m;
      }(),
  };
  return pair[inbound ? 1 : 0];
}

BIO* make(bool inbound, void* data) {
  BIO* bio = BIO_new(methods(inbound));
  BIO_set_data(bio, data);
  // OpenSSL refuses reads and writes on a BIO that is not marked initialised.
  BIO_set_init(bio, 1);
  return bio;
}

}  // namespace

BIO* makeInboundBio(InboundBuffer& in) { return make(true, &in); }
BIO* makeOutboundBio(std::vector<std::uint8_t>& out) { return make(false, &out); }

}  // namespace tarnwick
