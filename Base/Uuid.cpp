/*
 * Draws 16 bytes from the kernel's random source, fixes the version and variant bits, and prints
 * them as hexadecimal.
 */
#include "Base/Uuid.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace tarnwick {

std::string randomUuidString() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom can deliver fewer bytes than asked or be interrupted by a signal, so each pass
  // requests only the remainder.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes available");
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits, so 0xE5 becomes 0xA5 and this byte's first digit is 8, 9, A or B.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace tarnwick
