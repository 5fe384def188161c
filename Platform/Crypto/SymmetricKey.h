#pragma once
// A secret symmetric key (256 bits for every key of the session protocol).
// The bytes are wiped when the key is destroyed or overwritten, and
// equality runs in constant time, so keys can be compared without leaking
// where they differ.

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

class SymmetricKey {
 public:
  static constexpr std::size_t byteCount256 = 32;

  SymmetricKey() = default;
  explicit SymmetricKey(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SymmetricKey(const SymmetricKey& other) : bytes_(other.bytes_) {}
  SymmetricKey(SymmetricKey&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SymmetricKey& operator=(const SymmetricKey& other) {
    if (this != &other) {
      wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SymmetricKey& operator=(SymmetricKey&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SymmetricKey() { wipe(); }

  // A fresh key from the system's secure random source (throws
  // Failure<CryptoError> when the source is unavailable).
  static SymmetricKey random(std::size_t byteCount = byteCount256);

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

  friend bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
    if (a.bytes_.size() != b.bytes_.size()) return false;
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.bytes_.size(); ++i) difference = difference | (a.bytes_[i] ^ b.bytes_[i]);
    return difference == 0;
  }

 private:
  void wipe() {
    if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
  }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace tarnwick
