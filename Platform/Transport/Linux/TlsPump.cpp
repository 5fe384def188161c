/*
 * Runs one connection's handshake, encryption and decryption over two memory buffers, leaving all
 * socket work to the caller. Ciphertext put into the inbound buffer is consumed by handshake() and
 * then decrypt(), while whatever either side of the exchange has to send piles up in the outbound
 * one. The mutex covers the SSL object but not the buffers, which belong to the driving strand.
 * With TLS, handshake() must have finished before content is encrypted or decrypted.
 */
#include "Platform/Transport/Linux/TlsPump.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>

namespace tarnwick {

TlsPump::TlsPump(std::shared_ptr<TlsContext> tls) : tls_(std::move(tls)) {
  if (!tls_) plainInput_ = makeInboundBio(inbound_);
}

TlsPump::~TlsPump() {
  MutexLock lock(mutex_);
  if (ssl_) SSL_free(ssl_);  // with its BIOs
  if (plainInput_) BIO_free(plainInput_);
}

TlsPump::Handshake TlsPump::handshake() {
  if (!tls_) return Handshake::done;
  MutexLock lock(mutex_);
  if (!ssl_) {
    ssl_ = SSL_new(tls_->get());
    // The SSL takes ownership of both BIOs, which work directly on this pump's buffers.
    SSL_set_bio(ssl_, makeInboundBio(inbound_), makeOutboundBio(outbound_));
    if (tls_->role() == TlsContext::Role::client) {
      SSL_set_connect_state(ssl_);
    } else {
      SSL_set_accept_state(ssl_);
    }
  }
  // SSL_get_error() also looks at the thread's error queue, where a stale entry could turn a plain
  // wantRead into failed.
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) return Handshake::done;
  return SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ ? Handshake::wantRead : Handshake::failed;
}

std::optional<std::uint16_t> TlsPump::cipherSuite() const {
  MutexLock lock(mutex_);
  if (!ssl_ || !SSL_is_init_finished(ssl_)) return std::nullopt;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  if (!cipher) return std::nullopt;
  return static_cast<std::uint16_t>(SSL_CIPHER_get_protocol_id(cipher));
}

std::optional<std::vector<std::uint8_t>> TlsPump::exportKeyingMaterial(std::string_view label,
                                                                       std::size_t length) const {
  MutexLock lock(mutex_);
  if (!ssl_ || !SSL_is_init_finished(ssl_)) return std::nullopt;
  std::vector<std::uint8_t> out(length);
  // Passes no context value, which RFC 5705 treats differently from an empty one, so the peer must
  // leave it out too.
  if (SSL_export_keying_material(ssl_, out.data(), out.size(), label.data(), label.size(), nullptr, 0, 0) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

void TlsPump::encrypt(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  if (!tls_) {
    outbound_.insert(outbound_.end(), data, data + size);
    return;
  }
  MutexLock lock(mutex_);
  // The records go straight onto outbound_; the write is never partial.
  SSL_write(ssl_, data, static_cast<int>(size));
}

int TlsPump::decrypt(std::uint8_t* into, std::size_t room) {
  // The cap keeps the count within the int that BIO_read and SSL_read take.
  const int want = static_cast<int>(std::min<std::size_t>(room, 1 << 30));
  if (!tls_) {
    const int n = BIO_read(plainInput_, into, want);
    // An empty buffer is no end of stream: a plain pump never returns 0 or failure.
    return n > 0 ? n : wantRead;
  }
  MutexLock lock(mutex_);
  ERR_clear_error();
  // Yields at most one record's content per call, so callers loop until the result is no longer
  // positive.
  const int n = SSL_read(ssl_, into, want);
  if (n > 0) return n;
  switch (SSL_get_error(ssl_, n)) {
    case SSL_ERROR_WANT_READ: return wantRead;
    case SSL_ERROR_ZERO_RETURN: return 0;
    default: return failure;
  }
}

bool TlsPump::hasPlaintext() const {
  if (!tls_) return inbound_.size() > 0;
  MutexLock lock(mutex_);
  // Counts only the rest of a record already decrypted; whole records may still wait in inbound_
  // when this is false.
  return ssl_ && SSL_pending(ssl_) > 0;
}

void TlsPump::closeNotify() {
  MutexLock lock(mutex_);
  // The check matters because a second SSL_shutdown() would go on to look for the peer's
  // close_notify.
  if (ssl_ && (SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) == 0) SSL_shutdown(ssl_);
}

}  // namespace tarnwick
