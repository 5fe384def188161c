#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

std::string base64Encode(std::span<const std::uint8_t> data);
// Strict: padding required, no whitespace, unused bits zero; none otherwise.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tarnwick
