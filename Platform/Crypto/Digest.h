#pragma once
// SHA-256 digests and HMAC-SHA256 message authentication codes.

#include <array>
#include <cstdint>
#include <span>

namespace tarnwick {

using Sha256Digest = std::array<std::uint8_t, 32>;

namespace Sha256 {
Sha256Digest hash(std::span<const std::uint8_t> data);
}

namespace HmacSha256 {
// The HMAC of `data` under `key`; any key length, including none.
Sha256Digest authenticationCode(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// Recomputes the code and compares it with `code` in constant time; a code
// of another length is invalid.
bool isValid(std::span<const std::uint8_t> code, std::span<const std::uint8_t> data, std::span<const std::uint8_t> key);
}  // namespace HmacSha256

}  // namespace tarnwick
