#pragma once
// HKDF with SHA-256 (RFC 5869): extract with `salt`, expand with `info`.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick::HkdfSha256 {

// Derives `length` bytes (1 to 8160). An empty salt stands for 32 zero
// bytes, as the RFC specifies. Throws Failure<CryptoError> on failure.
std::vector<std::uint8_t> deriveKey(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                                    std::span<const std::uint8_t> info, std::size_t length);

}  // namespace tarnwick::HkdfSha256
