#pragma once
// Test support: a TLS 1.2 ECDHE-PSK-CHACHA20-POLY1305 client written with a
// blocking socket and OpenSSL memory buffers, whose handshake a test drives
// in its two flights: hello() sends the ClientHello and reads the server's
// answer up to ServerHelloDone; finish() sends the key exchange and Finished,
// where the server looks up and tests the key, and tells whether the
// server's Finished came back. So a test can have many handshakes under way
// before any key is tested. It connects from a loopback source address of
// its choice (the whole of 127.0.0.0/8 is local on Linux).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwick::testing {

class StagedTlsClient {
 public:
  StagedTlsClient(std::array<std::uint8_t, 4> source, std::uint16_t port, std::string identity,
                  std::vector<std::uint8_t> key)
      : identity_(std::move(identity)), key_(std::move(key)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    std::memcpy(&from.sin_addr, source.data(), 4);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context_, "ECDHE-PSK-CHACHA20-POLY1305");
    SSL_CTX_set_app_data(context_, this);
    SSL_CTX_set_psk_client_callback(context_,
                                    [](SSL* ssl, const char*, char* offered, unsigned int maxIdentity,
                                       unsigned char* psk, unsigned int maxPsk) -> unsigned int {
                                      auto* self =
                                          static_cast<StagedTlsClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
                                      if (self->identity_.size() + 1 > maxIdentity || self->key_.size() > maxPsk)
                                        return 0;
                                      std::memcpy(offered, self->identity_.c_str(), self->identity_.size() + 1);
                                      std::memcpy(psk, self->key_.data(), self->key_.size());
                                      return static_cast<unsigned int>(self->key_.size());
                                    });
    ssl_ = SSL_new(context_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
  }
  ~StagedTlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ::close(fd_);
  }
  StagedTlsClient(const StagedTlsClient&) = delete;
  StagedTlsClient& operator=(const StagedTlsClient&) = delete;

  // The first flight and the server's answer; false when the server closed
  // or did not answer within the time limit. The second flight is kept.
  bool hello(int timeoutMs = 10'000) {
    if (!connected_) return false;
    SSL_do_handshake(ssl_);
    sendWritten();
    while (BIO_ctrl_pending(out_) == 0) {
      if (!readSome(timeoutMs)) return false;
      SSL_do_handshake(ssl_);
    }
    return true;  // the key exchange and Finished wait in `out_`
  }
  // Sends the second flight; true when the handshake completes.
  bool finish(int timeoutMs = 10'000) {
    sendWritten();
    for (;;) {
      const int result = SSL_do_handshake(ssl_);
      if (result == 1) return true;
      if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) return false;
      sendWritten();
      if (!readSome(timeoutMs)) return false;
    }
  }

 private:
  void sendWritten() {
    char buffer[16384];
    int n;
    while ((n = BIO_read(out_, buffer, sizeof buffer)) > 0) {
      for (int done = 0; done < n;) {
        const ssize_t w = ::send(fd_, buffer + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
        if (w <= 0) return;
        done += static_cast<int>(w);
      }
    }
  }
  bool readSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    BIO_write(in_, buffer, static_cast<int>(n));
    return true;
  }

  std::string identity_;
  std::vector<std::uint8_t> key_;
  int fd_ = -1;
  bool connected_ = false;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
};

}  // namespace tarnwick::testing
