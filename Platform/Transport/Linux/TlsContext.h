#pragma once
// An OpenSSL context built from the TLS options of a parameter set: exactly
// the listed protocol versions and cipher suites, no certificates, external
// pre-shared keys through our own callbacks. A client offers its one
// identity; a server looks the peer's identity up in the list and refuses
// any other (the handshake then fails with an unknown-identity alert).
// Shared by a listener and every connection it accepts.

#include <memory>

#include "Platform/Transport/TransportParameters.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace tarnwick {

class TlsContext {
 public:
  enum class Role { client, server };

  // Throws Failure<TransportError> when a suite or version is not available.
  TlsContext(const TlsOptions& options, Role role);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return context_; }
  Role role() const { return role_; }

  // Finds the key of `identity`; null when there is none.
  const PreSharedKey* keyFor(std::string_view identity) const;
  const PreSharedKey* clientKey() const {
    return options_.preSharedKeys.empty() ? nullptr : &options_.preSharedKeys[0];
  }

 private:
  TlsOptions options_;
  Role role_;
  SSL_CTX* context_ = nullptr;
};

// The text of the most recent OpenSSL errors of this thread (and clears
// them), or `fallback` when there are none.
std::string takeOpenSslErrors(std::string_view fallback);

}  // namespace tarnwick
