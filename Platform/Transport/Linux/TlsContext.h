#pragma once
// An OpenSSL context built from the TLS options of a parameter set: exactly
// the listed protocol versions and cipher suites, no certificates, external
// pre-shared keys through our own callbacks. A client offers its one
// identity; a server looks the peer's identity up in the list and refuses
// any other (the handshake then fails with an unknown-identity alert).
// Shared by a listener and every connection it accepts.
//
// A server's key set can be replaced while handshakes run: each handshake
// looks its client's identity up in the one set in place at that moment.

#include <memory>
#include <vector>

#include "Base/ThreadSafety.h"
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

  using KeySet = std::vector<PreSharedKey>;

  // The server's keys now (a snapshot that later replacements leave alone).
  std::shared_ptr<const KeySet> serverKeys() const;
  // Replaces the server's keys, from any thread; handshakes already past
  // their key lookup keep the key they found.
  void setServerKeys(KeySet keys);
  const PreSharedKey* clientKey() const { return clientKeys_.empty() ? nullptr : &clientKeys_[0]; }

 private:
  const KeySet clientKeys_;  // a client's: the first is offered
  const Role role_;
  SSL_CTX* context_ = nullptr;
  mutable Mutex keysMutex_;
  std::shared_ptr<const KeySet> serverKeys_ TARNWICK_GUARDED_BY(keysMutex_);
};

// The text of the most recent OpenSSL errors of this thread (and clears
// them), or `fallback` when there are none.
std::string takeOpenSslErrors(std::string_view fallback);

}  // namespace tarnwick
