#include "Platform/Network/IPAddressText.h"

#include <arpa/inet.h>

namespace tarnwick {

namespace {
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse(int family, std::string_view text) {
  // inet_pton needs a terminated string; an embedded NUL must not cut the text short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  std::array<std::uint8_t, N> out{};
  if (inet_pton(family, terminated.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}
}  // namespace

std::optional<std::array<std::uint8_t, 4>> IPAddressText::parseIPv4(std::string_view text) {
  return parse<4>(AF_INET, text);
}

std::optional<std::array<std::uint8_t, 16>> IPAddressText::parseIPv6(std::string_view text) {
  return parse<16>(AF_INET6, text);
}

std::string IPAddressText::formatIPv4(std::span<const std::uint8_t, 4> bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

std::string IPAddressText::formatIPv6(std::span<const std::uint8_t, 16> bytes) {
  // glibc's inet_ntop follows RFC 5952: lower case, longest zero run of at
  // least two groups compressed (the first of equal runs).
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, bytes.data(), text, sizeof text) == nullptr) return "?";
  return text;
}

}  // namespace tarnwick
