#pragma once
// A login item in memory: counts registrations, and fails with a settable
// text.

#include <optional>
#include <string>

#include "Platform/Session/LoginItem.h"

namespace tarnwick {

class MemoryLoginItem final : public LoginItem {
 public:
  std::optional<std::string> registerItem() override {
    ++registrations;
    if (failure) return failure;
    enabled = true;
    return std::nullopt;
  }
  std::optional<std::string> unregisterItem() override {
    ++unregistrations;
    if (failure) return failure;
    enabled = false;
    return std::nullopt;
  }
  bool isEnabled() override { return enabled; }

  bool enabled = false;
  // When set, both changes fail with this text and leave `enabled` alone.
  std::optional<std::string> failure;
  int registrations = 0;
  int unregistrations = 0;
};

}  // namespace tarnwick
