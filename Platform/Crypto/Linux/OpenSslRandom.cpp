// Secure random bytes from OpenSSL's DRBG, seeded by the kernel.

#include <openssl/rand.h>

#include <limits>

#include "Base/Error.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/SecureRandom.h"
#include "Platform/Crypto/SymmetricKey.h"

namespace tarnwick {

void SecureRandom::fill(std::span<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    raise(CryptoError::randomUnavailable());
  }
}

std::uint32_t SecureRandom::uniform(std::uint32_t upperBound) {
  if (upperBound <= 1) return 0;
  // 2^32 mod upperBound: draws below it belong to an incomplete block of
  // residues and are rejected, so that every result is equally likely.
  const std::uint32_t threshold = (0u - upperBound) % upperBound;
  for (;;) {
    std::uint8_t b[4];
    fill(b);
    const std::uint32_t value =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    if (value >= threshold) return value % upperBound;
  }
}

SymmetricKey SymmetricKey::random(std::size_t byteCount) {
  std::vector<std::uint8_t> bytes(byteCount);
  SecureRandom::fill(bytes);
  SymmetricKey key(bytes);
  explicit_bzero(bytes.data(), bytes.size());
  return key;
}

}  // namespace tarnwick
