#pragma once
// An error of the DNS-SD service: the daemon is missing or went away, a
// registration or a resolution failed. Carries a readable description.

#include <string>

namespace tarnwick {

class DiscoveryError {
 public:
  explicit DiscoveryError(std::string text) : text_(std::move(text)) {}

  std::string description() const { return text_; }

  friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;

 private:
  std::string text_;
};

}  // namespace tarnwick
