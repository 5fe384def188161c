#pragma once
// An error reported by the transport: a POSIX error (matched by name, e.g.
// `error.isPosix(ECONNRESET)`), a TLS error (handshake refused, alert,
// bad record), or another error (name resolution, unsupported options).
// Every error carries a readable description for logs and users.

#include <cerrno>
#include <string>

namespace tarnwick {

class TransportError {
 public:
  enum class Domain { posix, tls, other };

  static TransportError posix(int code);
  static TransportError posix(int code, std::string text) { return {Domain::posix, code, std::move(text)}; }
  static TransportError tls(std::string text) { return {Domain::tls, 0, std::move(text)}; }
  static TransportError other(std::string text) { return {Domain::other, 0, std::move(text)}; }

  Domain domain() const { return domain_; }
  bool isPosix() const { return domain_ == Domain::posix; }
  bool isPosix(int code) const { return domain_ == Domain::posix && code_ == code; }
  bool isTls() const { return domain_ == Domain::tls; }
  // The POSIX error number; 0 outside the POSIX domain.
  int code() const { return code_; }

  // The localized description of the error.
  std::string description() const { return text_; }

  friend bool operator==(const TransportError&, const TransportError&) = default;

 private:
  TransportError(Domain domain, int code, std::string text) : domain_(domain), code_(code), text_(std::move(text)) {}
  Domain domain_;
  int code_;
  std::string text_;
};

}  // namespace tarnwick
