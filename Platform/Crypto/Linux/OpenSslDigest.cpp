// SHA-256, HMAC-SHA256 and HKDF-SHA256 through OpenSSL 3's libcrypto.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <climits>
#include <memory>

#include "Base/Error.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/Hkdf.h"

namespace tarnwick {

namespace {
// OpenSSL wants a non-null pointer even for an empty input.
const unsigned char* pointerOf(std::span<const std::uint8_t> bytes) {
  // Static, so that the address stays valid after the return. Callers pass the span's own size of
  // 0 with it, so the byte isn't read as input.
  static const unsigned char none = 0;
  return bytes.empty() ? &none : bytes.data();
}
}  // namespace

Sha256Digest Sha256::hash(std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(pointerOf(data), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    raise(CryptoError::operationFailed());
  }
  return out;
}

Sha256Digest HmacSha256::authenticationCode(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int length = 0;
  // HMAC takes the key length as an int. The size is tested first, and the || stops there, so a
  // longer key raises instead of being cut by the cast.
  if (key.size() > static_cast<std::size_t>(INT_MAX) ||
      HMAC(EVP_sha256(), pointerOf(key), static_cast<int>(key.size()), pointerOf(data), data.size(), out.data(),
           &length) == nullptr ||
      length != out.size()) {
    raise(CryptoError::operationFailed());
  }
  return out;
}

bool HmacSha256::isValid(std::span<const std::uint8_t> code, std::span<const std::uint8_t> data,
                         std::span<const std::uint8_t> key) {
  // Has to come before the comparison, which reads 32 bytes from `code` whatever its size. Leaving
  // early reveals only the length, which is no secret.
  if (code.size() != Sha256Digest{}.size()) return false;
  const Sha256Digest expected = authenticationCode(key, data);
  return CRYPTO_memcmp(expected.data(), code.data(), expected.size()) == 0;
}

std::vector<std::uint8_t> HkdfSha256::deriveKey(std::span<const std::uint8_t> inputKeyMaterial,
                                                std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                                                std::size_t length) {
  // HKDF numbers its 32-byte output blocks with a single byte starting at 1, so it can give at
  // most 255 × 32 = 8160 bytes.
  if (length == 0 || length > 255 * 32) raise(CryptoError::operationFailed());
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr),
                                                        &EVP_KDF_free);
  if (!kdf) raise(CryptoError::operationFailed());
  // Declared after `kdf`, so the context is freed before the algorithm it was made from.
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
  if (!context) raise(CryptoError::operationFailed());

  // A writable array because the parameter constructor takes a char*. The parameters keep pointers
  // and copy nothing, so this array and the input spans must stay alive until EVP_KDF_derive
  // returns.
  char digest[] = "SHA256";
  // An empty salt is left out: HKDF then uses HashLen zero bytes, which is
  // the same HMAC key as an empty one.
  OSSL_PARAM params[5];
  // Five slots cover the fullest case: digest, key, salt, info and the end marker. `p` moves on
  // only for parameters that are present, so with salt and info empty the end marker lands in the
  // third slot.
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(pointerOf(inputKeyMaterial)),
                                           inputKeyMaterial.size());
  if (!salt.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(info.data()), info.size());
  }
  *p = OSSL_PARAM_construct_end();

  std::vector<std::uint8_t> out(length);
  // No mode is set, so OpenSSL runs its default, extract followed by expand.
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) raise(CryptoError::operationFailed());
  return out;
}

}  // namespace tarnwick
