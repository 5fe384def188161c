#pragma once
// One connection's TLS, apart from its socket: ciphertext from the peer goes
// into inbound(), ciphertext for the peer collects in outbound(), and the
// handshake, encryption and decryption run between the two through BIOs over
// those buffers (Linux/BufferBio.h). Without a TLS context the pump is plain:
// bytes pass unchanged.
//
// Threads: the connection drives the pump on its strand; cipherSuite() and
// exportKeyingMaterial() may be called from any thread. A server's TLS
// state (some 70 KiB with the library's buffers) is made on its first
// handshake step, once the client has said something.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/ThreadSafety.h"
#include "Platform/Transport/Linux/BufferBio.h"
#include "Platform/Transport/Linux/TlsContext.h"

typedef struct ssl_st SSL;

namespace tarnwick {

class TlsPump {
 public:
  enum class Handshake { done, wantRead, failed };
  // decrypt(): more ciphertext is needed, or the records are not valid TLS.
  static constexpr int wantRead = -1;
  static constexpr int failure = -2;

  // Null `tls`: plain.
  explicit TlsPump(std::shared_ptr<TlsContext> tls);
  ~TlsPump();
  TlsPump(const TlsPump&) = delete;
  TlsPump& operator=(const TlsPump&) = delete;

  bool isPlain() const { return !tls_; }
  // A server speaks second.
  bool isServer() const { return tls_ && tls_->role() == TlsContext::Role::server; }

  // Ciphertext read from the peer (room() and commit() for socket reads).
  InboundBuffer& inbound() { return inbound_; }
  // Ciphertext to send; the caller takes it away.
  std::vector<std::uint8_t>& outbound() { return outbound_; }

  // Advances the handshake; what it wrote (an alert too) is in outbound().
  Handshake handshake();
  // The negotiated suite, once the handshake is done.
  std::optional<std::uint16_t> cipherSuite() const;
  // RFC 5705 keying material; none before the handshake is done.
  std::optional<std::vector<std::uint8_t>> exportKeyingMaterial(std::string_view label, std::size_t length) const;

  // Appends the records of `size` bytes to outbound(); never partial.
  void encrypt(const std::uint8_t* data, std::size_t size);
  // Bytes decrypted into `into` (> 0), 0 once the peer sent close_notify,
  // wantRead or failure.
  int decrypt(std::uint8_t* into, std::size_t room);
  // Whether decrypted bytes wait without more ciphertext.
  bool hasPlaintext() const;
  // Queues close_notify once (nothing for a plain pump or before the TLS
  // state exists).
  void closeNotify();

 private:
  std::shared_ptr<TlsContext> tls_;
  InboundBuffer inbound_;
  std::vector<std::uint8_t> outbound_;
  BIO* plainInput_ = nullptr;  // a plain pump's reader of inbound_
  mutable Mutex mutex_;        // the SSL object: strand work and exports
  SSL* ssl_ TARNWICK_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace tarnwick
