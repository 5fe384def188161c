#pragma once
// Test support: the far end of a connection written directly with blocking
// sockets and OpenSSL, so a test can put any bytes on the wire, close
// without close_notify, reset, or inject a record the other end cannot
// decrypt. It listens on 127.0.0.1 (a free port) and serves one client
// with the given pre-shared key under TLS 1.2 ECDHE-PSK-CHACHA20-POLY1305.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <string>

namespace tarnwick::testing {

class RawTlsPeer {
 public:
  RawTlsPeer(std::string identity, std::vector<std::uint8_t> key)
      : identity_(std::move(identity)), key_(std::move(key)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context_, "ECDHE-PSK-CHACHA20-POLY1305");
    SSL_CTX_set_app_data(context_, this);
    SSL_CTX_set_psk_server_callback(
        context_, [](SSL* ssl, const char* offered, unsigned char* psk, unsigned int max) -> unsigned int {
          auto* self = static_cast<RawTlsPeer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
          if (!offered || self->identity_ != offered || self->key_.size() > max) return 0;
          std::memcpy(psk, self->key_.data(), self->key_.size());
          return static_cast<unsigned int>(self->key_.size());
        });
  }
  ~RawTlsPeer() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    ::close(listenFd_);
    SSL_CTX_free(context_);
  }

  std::uint16_t port() const { return port_; }

  // Accepts one connection without TLS (for tests that speak raw TCP).
  bool acceptTcp() {
    fd_ = ::accept(listenFd_, nullptr, nullptr);
    return fd_ >= 0;
  }
  // Accepts one connection and completes the TLS handshake.
  bool accept() {
    if (!acceptTcp()) return false;
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }
  void write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads exactly `n` decrypted bytes (fewer if the stream ends).
  std::vector<std::uint8_t> read(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::size_t done = 0;
    while (done < n) {
      const int r = SSL_read(ssl_, out.data() + done, static_cast<int>(n - done));
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    }
    out.resize(done);
    return out;
  }
  // Bytes straight onto the socket, past TLS.
  void writeRaw(std::span<const std::uint8_t> bytes) { (void)!::write(fd_, bytes.data(), bytes.size()); }
  void closeWithNotify() {
    SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }
  // A FIN without close_notify.
  void closeWithoutNotify() { ::shutdown(fd_, SHUT_WR); }
  void reset() {
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string identity_;
  std::vector<std::uint8_t> key_;
  int listenFd_ = -1;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace tarnwick::testing
