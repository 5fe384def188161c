#pragma once
// The system's cryptographically secure random source. Both functions throw
// Failure<CryptoError> when the source is unavailable.

#include <cstdint>
#include <span>

namespace tarnwick::SecureRandom {

void fill(std::span<std::uint8_t> bytes);

// A value drawn uniformly from [0, upperBound), without modulo bias.
// upperBound must be at least 1.
std::uint32_t uniform(std::uint32_t upperBound);

}  // namespace tarnwick::SecureRandom
