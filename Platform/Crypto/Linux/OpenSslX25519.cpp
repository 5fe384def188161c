// X25519 through OpenSSL 3's raw-key EVP interface.

#include <openssl/evp.h>

#include <memory>

#include "Base/Error.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/SecureRandom.h"
#include "Platform/Crypto/X25519.h"

namespace tarnwick {

namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPointer = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Returns a null pointer when OpenSSL rejects the bytes; each caller tests for that and picks its
// own error code.
KeyPointer privateKeyOf(std::span<const std::uint8_t> raw) {
  return {EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()), &EVP_PKEY_free};
}

}  // namespace

X25519PrivateKey X25519PrivateKey::generate() {
  std::uint8_t raw[byteCount];
  SecureRandom::fill(raw);
  X25519PrivateKey key(raw);
  // The key holds its own copy by now. explicit_bzero is used because a plain memset on a dying
  // local may be optimised away.
  explicit_bzero(raw, sizeof raw);
  return key;
}

X25519PrivateKey::X25519PrivateKey(std::span<const std::uint8_t> raw) {
  if (raw.size() != byteCount) raise(CryptoError::invalidPrivateKey());
  KeyPointer key = privateKeyOf(raw);
  if (!key) raise(CryptoError::invalidPrivateKey());
  // In and out: the buffer's capacity goes in and the number of bytes written comes back, hence
  // the second check against 32.
  std::size_t length = publicKey_.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), publicKey_.data(), &length) != 1 || length != publicKey_.size()) {
    raise(CryptoError::operationFailed());
  }
  raw_ = SymmetricKey(raw);
}

SymmetricKey X25519PrivateKey::sharedSecret(std::span<const std::uint8_t> peerPublicKey) const {
  if (peerPublicKey.size() != publicKey_.size()) raise(CryptoError::invalidPublicKey());
  // The OpenSSL key is rebuilt from the raw bytes on each call, so the object itself holds no
  // library handle and can be copied freely.
  KeyPointer own = privateKeyOf(raw_.bytes());
  KeyPointer peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()),
                  &EVP_PKEY_free);
  // The own key was accepted at construction, so a failure here counts as a library error, while a
  // failing peer key is blamed on the caller's input.
  if (!own) raise(CryptoError::operationFailed());
  if (!peer) raise(CryptoError::invalidPublicKey());
  ContextPointer context(EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_derive_init(context.get()) != 1) raise(CryptoError::operationFailed());
  // OpenSSL refuses an all-zero shared secret, which is what a low-order
  // (contributory-behaviour-breaking) public key produces.
  if (EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1) raise(CryptoError::keyAgreementFailed());
  std::uint8_t secret[32];
  std::size_t length = sizeof secret;
  // Maps to the same code as a refused peer above, so callers see one error whichever step rejects
  // the key. The buffer is wiped on this path too, since it may have been partly written.
  if (EVP_PKEY_derive(context.get(), secret, &length) != 1 || length != sizeof secret) {
    explicit_bzero(secret, sizeof secret);
    raise(CryptoError::keyAgreementFailed());
  }
  SymmetricKey result(secret);
  explicit_bzero(secret, sizeof secret);
  return result;
}

}  // namespace tarnwick
