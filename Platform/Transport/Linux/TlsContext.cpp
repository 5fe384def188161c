/*
 * Turns a set of TLS options into a configured SSL_CTX and answers OpenSSL's pre-shared key
 * callbacks from the keys held beside it. The constructor resolves suite ids and protocol versions
 * to what OpenSSL expects, then stores its own address in the SSL_CTX, which is how the callbacks
 * find their keys in mid-handshake. A client's keys are fixed at construction, while a server's
 * form an immutable set behind a mutex that is swapped whole. Options that can't be met raise a
 * TransportError.
 */
#include "Platform/Transport/Linux/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "Base/Error.h"
#include "Platform/Transport/TransportError.h"

namespace tarnwick {

namespace {

int versionOf(std::uint16_t version) {
  switch (version) {
    case 0x0301: return TLS1_VERSION;
    case 0x0302: return TLS1_1_VERSION;
    case 0x0303: return TLS1_2_VERSION;
    case 0x0304: return TLS1_3_VERSION;
  }
  raise(TransportError::other("Unsupported TLS version " + std::to_string(version)));
}

// The OpenSSL name of a TLS 1.2 cipher suite, found by its protocol id
// among every suite this OpenSSL knows.
std::string cipherName(std::uint16_t suite) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> all(SSL_CTX_new(TLS_method()), SSL_CTX_free);
  // COMPLEMENTOFALL and security level 0 bring in suites that a default list leaves out. The id
  // 0xCCAC, for example, comes back as ECDHE-PSK-CHACHA20-POLY1305.
  if (all && SSL_CTX_set_cipher_list(all.get(), "ALL:COMPLEMENTOFALL:@SECLEVEL=0") == 1) {
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(all.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
      const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
      if (SSL_CIPHER_get_protocol_id(cipher) == suite) return SSL_CIPHER_get_name(cipher);
    }
  }
  // Drops what the scratch context may have left on this thread's error queue, so that a later
  // takeOpenSslErrors() doesn't report it.
  ERR_clear_error();
  raise(TransportError::other("Unsupported TLS cipher suite " + std::to_string(suite)));
}

// The SSL_CTX holds a bare pointer, so the TlsContext must outlive every handshake on it;
// TlsPump's shared_ptr sees to that for its own SSL.
const TlsContext& owner(SSL* ssl) {
  return *static_cast<const TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// Returning 0 gives OpenSSL no key, which ends the handshake. The identity "device-1" has 8
// characters and needs a buffer of at least 9.
unsigned int clientCallback(SSL* ssl, const char*, char* identity, unsigned int maxIdentityLength, unsigned char* psk,
                            unsigned int maxPskLength) {
  const PreSharedKey* key = owner(ssl).clientKey();
  // The identity is written with its terminating NUL.
  if (!key || key->identity.size() + 1 > maxIdentityLength || key->key.size() > maxPskLength) return 0;
  std::memcpy(identity, key->identity.c_str(), key->identity.size() + 1);
  std::memcpy(psk, key->key.bytes().data(), key->key.size());
  return static_cast<unsigned int>(key->key.size());
}

unsigned int serverCallback(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxPskLength) {
  if (!identity) return 0;
  // One set for the whole lookup, whatever replaces it meanwhile.
  const std::shared_ptr<const TlsContext::KeySet> keys = owner(ssl).serverKeys();
  // When two entries share an identity, the first one wins.
  const auto found = std::find_if(keys->begin(), keys->end(),
                                  [&](const PreSharedKey& candidate) { return candidate.identity == identity; });
  const PreSharedKey* key = found == keys->end() ? nullptr : &*found;
  if (!key || key->key.size() > maxPskLength) return 0;  // unknown identity: refused
  // Comes after the size check, so a key too long for the buffer doesn't cost a use.
  if (key->uses && !key->uses->take()) return 0;         // no use left: as if unknown
  std::memcpy(psk, key->key.bytes().data(), key->key.size());
  return static_cast<unsigned int>(key->key.size());
}

}  // namespace

// Errors come off the queue oldest first and are joined with "; ", so the root cause tends to lead
// the text.
std::string takeOpenSslErrors(std::string_view fallback) {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string(fallback) : text;
}

TlsContext::TlsContext(const TlsOptions& options, Role role)
    : clientKeys_(role == Role::client ? options.preSharedKeys : KeySet()), role_(role) {
  if (role == Role::server) setServerKeys(options.preSharedKeys);
  std::string names;
  for (std::uint16_t suite : options.cipherSuites) {
    if (!names.empty()) names += ':';
    names += cipherName(suite);
  }
  if (names.empty()) raise(TransportError::other("No TLS cipher suite given"));

  context_ = SSL_CTX_new(role == Role::client ? TLS_client_method() : TLS_server_method());
  if (!context_) raise(TransportError::tls(takeOpenSslErrors("Couldn't create the TLS context")));
  // The callbacks reach this object through owner(), so the address must stay put; the class can't
  // be copied or moved.
  SSL_CTX_set_app_data(context_, this);
  const bool configured = SSL_CTX_set_min_proto_version(context_, versionOf(options.minimumVersion)) == 1 &&
                          SSL_CTX_set_max_proto_version(context_, versionOf(options.maximumVersion)) == 1 &&
                          SSL_CTX_set_cipher_list(context_, names.c_str()) == 1 &&
                          // No TLS 1.3 suites: only the listed (TLS 1.2) ones may be negotiated.
                          SSL_CTX_set_ciphersuites(context_, "") == 1;
  if (!configured) {
    std::string text = takeOpenSslErrors("Couldn't configure TLS");
    // The destructor doesn't run for a constructor that throws, so the context is freed here,
    // after its errors were collected.
    SSL_CTX_free(context_);
    raise(TransportError::tls(text));
  }
  // Every connection runs a full handshake with its pre-shared key: no
  // resumption, no renegotiation.
  SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context_, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  if (role == Role::client) {
    SSL_CTX_set_psk_client_callback(context_, clientCallback);
  } else {
    SSL_CTX_set_psk_server_callback(context_, serverCallback);
  }
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

// Never null on a server, because the constructor installs a set, even an empty one;
// serverCallback relies on this. On a client it is null until setServerKeys() is called.
std::shared_ptr<const TlsContext::KeySet> TlsContext::serverKeys() const {
  MutexLock lock(keysMutex_);
  return serverKeys_;
}

void TlsContext::setServerKeys(KeySet keys) {
  auto next = std::make_shared<const KeySet>(std::move(keys));
  // Declared before the lock and therefore destroyed after it, so freeing the last reference to a
  // large set doesn't hold up lookups.
  std::shared_ptr<const KeySet> old;  // released outside the lock
  MutexLock lock(keysMutex_);
  old = std::exchange(serverKeys_, std::move(next));
}

}  // namespace tarnwick
